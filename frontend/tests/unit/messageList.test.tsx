// A long chat draws only its newest messages, and earlier ones on request,
// while the newest message always stays in; it opens at its first unread
// message, and offers the way back to the newest while scrolled up.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { ChatSummary } from "../../src/chat/chatList";
import type { ChatEngine, ChatView } from "../../src/chat/engine";
import type { ChatMessage } from "../../src/chat/history";
import { MessageList, SHOWN_AT_ONCE } from "../../src/screens/chat/MessageList";

const engine = { ctx: { me: { userId: 1 } } } as unknown as ChatEngine;
const chat = (cid: number): ChatSummary => ({
  cid,
  gid: "g" + cid,
  title: "",
  members: [
    { user_id: 1, username: "alice" },
    { user_id: 2, username: "bob" },
  ],
  createdBy: 1,
  state: "active",
  unread: 0,
  at: 0,
});
const message = (i: number): ChatMessage => ({ id: "m" + i, mid: i, from: 2, at: 1_700_000_000_000 + i * 60_000, text: "message " + i, st: "received" });
const view = (count: number): ChatView => ({ stored: Array.from({ length: count }, (_, i) => message(i)), pending: [], marks: {} });

let root: HTMLElement;
afterEach(() => {
  render(null, root);
  root.remove();
});

function show(cid: number, v: ChatView, unread = 0) {
  act(() => render(<MessageList engine={engine} chat={chat(cid)} view={v} unread={unread} />, root));
}
const bubbles = () => [...root.querySelectorAll("#messages .msg .bubble")].map((e) => e.textContent);
const earlierButton = () => root.querySelector<HTMLButtonElement>("#messages-earlier");

describe("the message list", () => {
  it("draws the newest messages of a long chat, earlier ones on request, and follows new ones", () => {
    root = document.body.appendChild(document.createElement("div"));
    const total = SHOWN_AT_ONCE * 2 + 50;
    show(7, view(total));
    expect(bubbles()).toHaveLength(SHOWN_AT_ONCE);
    expect(bubbles().at(-1)).toBe("message " + (total - 1));
    expect(earlierButton()?.textContent).toBe(`Show earlier messages (${total - SHOWN_AT_ONCE})`);

    // A new message comes in: it is drawn, the window moves with it, and
    // the messages still in it keep their elements (nothing is drawn anew).
    const kept = root.querySelectorAll("#messages .msg")[100];
    show(7, view(total + 1));
    expect(bubbles()).toHaveLength(SHOWN_AT_ONCE);
    expect(bubbles().at(-1)).toBe("message " + total);
    expect(kept.isConnected).toBe(true);

    // Earlier ones go in above the first drawn, which stays (the view keeps
    // it where it was on screen).
    const first = root.querySelector("#messages .msg");
    act(() => earlierButton()?.click());
    expect(bubbles()).toHaveLength(SHOWN_AT_ONCE * 2);
    expect(first?.isConnected).toBe(true);
    act(() => earlierButton()?.click());
    expect(bubbles()).toHaveLength(total + 1);
    expect(bubbles()[0]).toBe("message 0");
    expect(earlierButton()).toBeNull();

    // Another chat starts again from its newest messages.
    show(8, view(total));
    expect(bubbles()).toHaveLength(SHOWN_AT_ONCE);
  });

  it("draws a short chat whole, without the button", () => {
    root = document.body.appendChild(document.createElement("div"));
    show(3, view(5));
    expect(bubbles()).toEqual(["message 0", "message 1", "message 2", "message 3", "message 4"]);
    expect(earlierButton()).toBeNull();
  });
});

// A laid-out list: 5000 pixels of messages in a 500-pixel view whose top is
// at 100, the "New messages" line 900 pixels down its content.
const layout = {
  scrollHeight: 5000,
  clientHeight: 500,
  top: (el: HTMLElement) => (el.id === "messages" ? 100 : el.classList.contains("unread-line") ? 900 - (el.closest<HTMLElement>("#messages")?.scrollTop ?? 0) : 0),
};
const saved: Array<[string, PropertyDescriptor | undefined]> = [];
function fake<K extends keyof HTMLElement>(key: K, get: (el: HTMLElement) => unknown) {
  saved.push([key, Object.getOwnPropertyDescriptor(HTMLElement.prototype, key)]);
  Object.defineProperty(HTMLElement.prototype, key, { configurable: true, get() { return get(this); } });
}
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined)));
const list = () => root.querySelector<HTMLDivElement>("#messages") as HTMLDivElement;
const jump = () => root.querySelector<HTMLButtonElement>("#jump-newest");

describe("where a chat opens", () => {
  beforeAll(() => {
    fake("scrollHeight", (el) => (el.id === "messages" ? layout.scrollHeight : 0));
    fake("clientHeight", (el) => (el.id === "messages" ? layout.clientHeight : 0));
    const rect = HTMLElement.prototype.getBoundingClientRect;
    saved.push(["getBoundingClientRect", { value: rect, configurable: true, writable: true }]);
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      const top = layout.top(this);
      return { top, bottom: top + 20, left: 0, right: 0, width: 0, height: 20, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    };
  });
  afterAll(() => {
    for (const [key, descriptor] of saved.reverse()) {
      if (descriptor) Object.defineProperty(HTMLElement.prototype, key, descriptor);
      else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[key];
    }
  });

  it.each([
    // unread, total, message under the line, drawn, scrolled to
    { unread: 0, total: 30, first: null, drawn: 30, top: 5000 },
    { unread: 3, total: 30, first: "message 27", drawn: 30, top: 788 },
    { unread: SHOWN_AT_ONCE + 50, total: SHOWN_AT_ONCE * 2, first: "message 150", drawn: SHOWN_AT_ONCE + 50, top: 788 },
  ])("with $unread unread of $total: at the first unread message, or the newest", async ({ unread, total, first, drawn, top }) => {
    root = document.body.appendChild(document.createElement("div"));
    const v = view(total);
    v.stored.push({ id: "mine", from: 1, at: v.stored[total - 1].at + 1, text: "my answer", st: "sent" });
    show(4, v, unread);
    await frame();
    const line = root.querySelector("#messages-unread");
    expect(line?.nextElementSibling?.querySelector(".bubble")?.textContent ?? null).toBe(first);
    expect(bubbles()).toHaveLength(drawn + 1);
    expect(list().scrollTop).toBe(top);
    expect(jump() !== null).toBe(top !== 5000);
    // A new message does not move the line, nor pull the view down while it
    // is scrolled up.
    show(4, { stored: [...v.stored, message(total + 5)], pending: [], marks: {} });
    expect(root.querySelectorAll("#messages-unread")).toHaveLength(first ? 1 : 0);
    expect(list().scrollTop).toBe(top);
  });

  it("offers the newest message while scrolled up, and follows new ones after the jump", async () => {
    root = document.body.appendChild(document.createElement("div"));
    show(5, view(40));
    await frame();
    expect(jump()).toBeNull();
    const el = list();
    el.scrollTop = 1000;
    act(() => void el.dispatchEvent(new Event("scroll")));
    expect(jump()?.textContent).toContain("Newest");
    act(() => jump()?.click());
    expect(el.scrollTop).toBe(layout.scrollHeight);
    expect(jump()).toBeNull();
    el.scrollTop = 4500;
    show(5, view(41));
    expect(el.scrollTop).toBe(layout.scrollHeight);
  });
});

describe("sender names", () => {
  const carol = { user_id: 3, username: "carol" };
  const two = chat(9).members;
  it.each([
    { case: "two people", members: two, former: undefined, group: undefined, from: [2, 2], names: [] },
    { case: "three people", members: [...two, carol], former: undefined, group: true, from: [2, 3], names: ["bob", "carol"] },
    { case: "back to two after a third", members: two, former: [carol], group: true, from: [2, 2], names: ["bob"] },
    { case: "a message of someone gone, from before names were kept", members: two, former: [carol], group: undefined, from: [3, 2], names: ["carol", "bob"] },
  ])("$case", ({ members, former, group, from, names }) => {
    root = document.body.appendChild(document.createElement("div"));
    const stored = from.map((f, i) => ({ ...message(i), from: f }));
    act(() => render(<MessageList engine={engine} chat={{ ...chat(9), members, former, group }} view={{ stored, pending: [], marks: {} }} />, root));
    expect([...root.querySelectorAll(".msg-sender")].map((e) => e.textContent)).toEqual(names);
  });
});
