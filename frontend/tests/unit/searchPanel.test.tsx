// The search screen over a real chat: results with the words marked, best
// first, and a click that opens the chat at the message.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { currentRoute } from "../../src/routing/history";
import { MessageList } from "../../src/screens/chat/MessageList";
import { SearchPanel } from "../../src/screens/chat/SearchScreen";
import { newClient, settle } from "./chat/clients";
import { FakeInstance } from "./chat/fakeInstance";

let root: HTMLElement | null = null;
afterEach(() => {
  if (!root) return;
  render(null, root);
  root.remove();
  root = null;
});

const until = async (test: () => boolean) => {
  for (let i = 0; i < 100 && !test(); i++) await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
};

describe("the search screen", () => {
  it("marks the words in each result and opens the chat at the message", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    for (const t of ["the Pasta recipe is below", "nothing here", "I made pasta with the recipe", "pasta recipe: boil water"]) await bob.engine.send(cid, t);
    await settle(instance, alice, bob);

    const box = (root = document.body.appendChild(document.createElement("div")));
    act(() => render(<SearchPanel engine={alice.engine} initial="pasta recipe" />, box));
    await until(() => box.querySelectorAll(".search-hit").length === 3);
    const hits = [...box.querySelectorAll(".search-hit-text")];
    expect(hits.map((h) => h.textContent)).toEqual(["pasta recipe: boil water", "the Pasta recipe is below", "I made pasta with the recipe"]);
    expect([...hits[1].querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["Pasta", "recipe"]);

    act(() => box.querySelectorAll<HTMLButtonElement>(".search-hit")[2].click());
    expect(currentRoute()).toMatch(new RegExp(`^/chat/local/${cid}\\?`));
    const chat = await alice.engine.chat(cid);
    const view = await alice.engine.messages(cid);
    act(() => render(chat ? <MessageList engine={alice.engine} chat={chat} view={view} /> : null, box));
    await until(() => box.querySelector(".msg.flash") !== null);
    expect(box.querySelector(".msg.flash .bubble")?.textContent).toBe("I made pasta with the recipe");
  });
});
