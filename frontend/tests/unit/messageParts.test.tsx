// The message list's newer parts drawn from a real chat between two engines:
// quotes that lead to the original, edited and deleted messages, reactions
// with who reacted, read state, links that open only through the host, and
// long text folded.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { MessageList } from "../../src/screens/chat/MessageList";
import { FOLD_CHARS, foldAt, markMatches } from "../../src/screens/chat/MessageText";
import { splitLinks } from "../../src/features/links";
import { newClient, settle, type Client } from "./chat/clients";
import { FakeInstance } from "./chat/fakeInstance";

let root: HTMLElement;
afterEach(() => {
  render(null, root);
  root.remove();
  delete (window as unknown as { runtime?: unknown }).runtime;
});

async function draw(c: Client, cid: number) {
  const chat = await c.engine.chat(cid);
  const view = await c.engine.messages(cid);
  if (!chat) throw new Error("no chat");
  act(() => render(<MessageList engine={c.engine} chat={chat} view={view} />, root));
}
const msg = (text: string) => [...root.querySelectorAll<HTMLElement>("#messages .msg")].find((e) => e.querySelector(".bubble")?.textContent?.startsWith(text));
const until = async (test: () => boolean) => {
  for (let i = 0; i < 250 && !test(); i++) await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
};

describe("message parts", () => {
  it("shows quotes, edits, deletions, reactions and read state as the other side made them", async () => {
    root = document.body.appendChild(document.createElement("div"));
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    await alice.engine.send(cid, "Dinner tonight? menu at https://example.org/menu.");
    await alice.engine.send(cid, "typo here");
    await alice.engine.send(cid, "oops, wrong chat");
    await settle(instance, alice, bob);
    const bobs = (await bob.engine.messages(cid)).stored.filter((m) => m.st === "received");
    await bob.engine.send(cid, "Sure!", [], bobs[0]);
    await bob.engine.actions.react(cid, bobs[0], "👍");
    await bob.engine.markRead(cid);
    const alices = (await alice.engine.messages(cid)).stored.filter((m) => m.st === "sent");
    await alice.engine.actions.edit(cid, alices[1], "fixed here");
    await alice.engine.actions.remove(cid, alices[2]);
    await settle(instance, alice, bob);

    await draw(alice, cid);
    const reply = msg("Sure!");
    expect(reply?.querySelector(".msg-quote")?.textContent).toBe("aliceDinner tonight? menu at https://example.org/menu.");
    const original = msg("Dinner tonight?");
    expect(original?.querySelector(".reaction")?.getAttribute("aria-label")).toBe("👍 1: bob");
    expect(original?.querySelector(".msg-state")?.textContent).toBe("✓✓ Read");
    expect(msg("fixed here")?.querySelector(".msg-edited")?.textContent).toBe("edited");
    expect(msg("Message deleted")?.classList.contains("deleted")).toBe(true);
    expect(msg("Message deleted")?.querySelector(".msg-action")).toBeNull();

    // The quote leads to the original.
    act(() => reply?.querySelector<HTMLButtonElement>(".msg-quote")?.click());
    await until(() => original?.classList.contains("flash") === true);
    expect(original?.classList.contains("flash")).toBe(true);

    // The link opens in the system browser, through the host only.
    const opened: string[] = [];
    (window as unknown as { runtime: unknown }).runtime = { BrowserOpenURL: (u: string) => opened.push(u), EventsOn: () => () => {} };
    const link = original?.querySelector<HTMLAnchorElement>("a.msg-link");
    expect(link?.textContent).toBe("https://example.org/menu");
    act(() => link?.click());
    expect(opened).toEqual(["https://example.org/menu"]);

    // Bob's own reaction toggles from his side.
    await draw(bob, cid);
    act(() => msg("Dinner tonight?")?.querySelector<HTMLButtonElement>(".reaction")?.click());
    await settle(instance, alice, bob);
    expect((await alice.engine.messages(cid)).stored.find((m) => m.eid === bobs[0].eid)?.rx).toBeUndefined();
  });

  it.each([
    ["see https://a.example/x, then", ["see ", "https://a.example/x", ", then"]],
    ["(http://a.example/wiki/Foo_(bar))", ["(", "http://a.example/wiki/Foo_(bar)", ")"]],
    ["javascript:alert(1) file:///etc/passwd ftp://x.example", ["javascript:alert(1) file:///etc/passwd ftp://x.example"]],
    ["HTTPS://A.EXAMPLE!", ["HTTPS://A.EXAMPLE", "!"]],
    ["https:// nothing", ["https:// nothing"]],
  ])("links in %j", (text, parts) => {
    expect(splitLinks(text).map((p) => p.text)).toEqual(parts);
    expect(splitLinks(text).filter((p) => p.url).every((p) => /^https?:/i.test(p.url as string))).toBe(true);
  });

  it("folds a long text behind Show more, and marks search words", () => {
    root = document.body.appendChild(document.createElement("div"));
    expect(foldAt("short")).toBeNull();
    expect(foldAt("line\n".repeat(30))).toBe(4 + 5 * 17);
    const long = "word ".repeat(FOLD_CHARS);
    expect(foldAt(long)).toBeLessThanOrEqual(FOLD_CHARS);
    expect(markMatches("Pasta or pasta?", ["PASTA"]).filter((p) => p.hit).map((p) => p.text)).toEqual(["Pasta", "pasta"]);
  });
});
