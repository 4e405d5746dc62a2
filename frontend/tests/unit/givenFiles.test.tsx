// Files dropped on a chat or pasted into it: handed to the host as bytes,
// staged as attachments with a progress line meanwhile, and sent with the
// message to the other side.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { Composer } from "../../src/screens/chat/Composer";
import { newClient, settle } from "./chat/clients";
import { FakeInstance } from "./chat/fakeInstance";
import { installFakeHost, removeFakeHost } from "./fakeHost";

let root: HTMLElement | null = null;
afterEach(() => {
  if (root) {
    render(null, root);
    root.remove();
    root = null;
  }
  removeFakeHost();
});

const later = () => act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
// Waits (in short steps) until the test holds.
const until = async (test: () => boolean) => {
  for (let i = 0; i < 250 && !test(); i++) await later();
};

describe("files dropped or pasted", () => {
  it("go to the host as bytes, stage with their names, and are sent with the message", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);

    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    let n = 0;
    const host = installFakeHost({
      answers: {
        EncryptMediaData: async (name) => {
          if (n === 0) await held;
          n++;
          return { canceled: false, mediaId: "m" + n, url: "", key: "a2V5", mime: "image/png", name, size: 3, alg: 1, chunkSize: 65536, width: 1, height: 1, previewToken: "t" + n };
        },
      },
    });
    root = document.body.appendChild(document.createElement("div"));
    const room = root.appendChild(document.createElement("section"));
    room.className = "chat-room";
    act(() => render(<Composer engine={alice.engine} cid={cid} />, room));
    await later();

    const file = new File([new Uint8Array([1, 2, 3])], "cat.png", { type: "image/png" });
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(drop, "dataTransfer", { value: { types: ["Files"], files: [file] } });
    act(() => void room.dispatchEvent(drop));
    await until(() => room.querySelector("#uploading") !== null);
    // While the host works: a progress line, and nothing can be sent.
    expect(room.querySelector("#uploading")?.textContent).toContain("cat.png");
    expect(room.querySelector<HTMLButtonElement>("#send")?.disabled).toBe(true);
    release();
    await until(() => room.querySelectorAll(".staged-item").length === 1);

    const paste = new Event("paste", { bubbles: true, cancelable: true });
    const shot = new File([new Uint8Array([4])], "", { type: "image/png" });
    Object.defineProperty(paste, "clipboardData", { value: { items: [{ kind: "file", getAsFile: () => shot }, { kind: "string", getAsFile: () => null }] } });
    act(() => void room.dispatchEvent(paste));
    await until(() => room.querySelectorAll(".staged-item").length === 2 && room.querySelector("#uploading") === null);

    const given = host.calls.filter((c) => c.name === "EncryptMediaData");
    expect(given.map((c) => c.args)).toEqual([
      ["cat.png", "AQID"],
      ["pasted.png", "BA=="],
    ]);
    expect([...room.querySelectorAll(".staged-item span")].map((e) => e.textContent)).toEqual(["cat.png", "pasted.png"]);
    expect(room.querySelector("#uploading")).toBeNull();

    act(() => void room.querySelector<HTMLFormElement>("form.composer-row")?.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await settle(instance, alice, bob);
    const got = (await bob.engine.messages(cid)).stored.find((m) => m.att);
    expect(got?.att?.map((a) => a.name)).toEqual(["cat.png", "pasted.png"]);
  });
});
