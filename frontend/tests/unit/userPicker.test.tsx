// Completing names in the people picker from the people one shares a chat
// with; nobody else is offered.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import type { User } from "../../src/api/types";
import type { ChatSummary } from "../../src/chat/chatList";
import { completePeople, knownPeople } from "../../src/chat/knownPeople";
import { UserPicker } from "../../src/screens/chat/UserPicker";
import { newClient, settle } from "./chat/clients";
import { FakeInstance } from "./chat/fakeInstance";

const u = (user_id: number, username: string): User => ({ user_id, username });
const chat = (cid: number, at: number, members: User[], state: ChatSummary["state"] = "active"): ChatSummary => ({ cid, gid: "g", title: "", members, createdBy: 1, state, unread: 0, at });

let root: HTMLElement | null = null;
afterEach(() => {
  if (!root) return;
  render(null, root);
  root.remove();
  root = null;
});

describe("name completion", () => {
  const me = u(1, "me");
  const chats = [chat(1, 10, [me, u(2, "Robert")]), chat(2, 30, [me, u(3, "bob"), u(2, "Robert")]), chat(3, 20, [me, u(4, "bobby")]), chat(4, 40, [me, u(5, "gone")], "removed")];
  it.each([
    ["bo", [], ["bob", "bobby"]],
    ["BO", [3], ["bobby"]],
    ["ob", [], ["bob", "Robert", "bobby"]],
    ["me", [], []],
    ["gone", [], []],
    [" ", [], []],
  ])("%j leaving out %j offers %j", (typed, leaveOut, names) => {
    expect(completePeople(knownPeople(chats, 1), typed, leaveOut as number[]).map((p) => p.username)).toEqual(names);
  });

  it("offers the people of one's chats as the name is typed and picks one by key", async () => {
    root = document.body.appendChild(document.createElement("div"));
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const bobby = await newClient(instance, "bobby");
    await newClient(instance, "boris");
    await alice.engine.startChat([bob.userId]);
    await alice.engine.startChat([bobby.userId]);
    await settle(instance, alice, bob, bobby);
    let picked: User[] = [];
    const box = root;
    const draw = () => act(() => render(<UserPicker engine={alice.engine} picked={picked} onChange={(p) => (picked = p)} exclude={[]} />, box));
    draw();
    const input = box.querySelector<HTMLInputElement>("#find-user") as HTMLInputElement;
    act(() => {
      input.value = "bo";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const offered = () => [...box.querySelectorAll("#find-user-suggestions li")].map((li) => li.textContent);
    // The chat list is read once the picker is drawn.
    for (let i = 0; i < 250 && offered().length < 2; i++) await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
    // Boris shares no chat with Alice.
    expect(offered()).toEqual(["bobby", "bob"]);
    act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(picked.map((p) => p.username)).toEqual(["bob"]);
    draw();
    act(() => {
      input.value = "bo";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(offered()).toEqual(["bobby"]);
  });
});
