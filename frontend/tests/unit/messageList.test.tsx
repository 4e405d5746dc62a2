// A long chat draws only its newest messages, and earlier ones on request,
// while the newest message always stays in.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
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

function show(cid: number, v: ChatView) {
  act(() => render(<MessageList engine={engine} chat={chat(cid)} view={v} />, root));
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
