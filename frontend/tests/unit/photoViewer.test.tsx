// The full-size photo viewer, opened from a chat's photo: the chat's photos
// in order, keys and buttons to move and zoom, Escape back to the chat.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import type { ChatSummary } from "../../src/chat/chatList";
import type { ChatEngine } from "../../src/chat/engine";
import type { ChatMessage } from "../../src/chat/history";
import { rememberPreview } from "../../src/screens/chat/AttachmentView";
import { MessageList } from "../../src/screens/chat/MessageList";

const engine = { ctx: { me: { userId: 1 } } } as unknown as ChatEngine;
const chat: ChatSummary = { cid: 1, gid: "g", title: "", members: [{ user_id: 1, username: "alice" }, { user_id: 2, username: "bob" }], createdBy: 1, state: "active", unread: 0, at: 0 };
const photo = (n: number, mime = "image/png") => ({ media_id: "p" + n, url: "", key: "k", mime, name: "photo" + n + ".png", size: 10, alg: 1, chunk_size: 65536 });
const message = (i: number, att: ChatMessage["att"]): ChatMessage => ({ id: "m" + i, from: 2, at: 1_700_000_000_000 + i, text: "", att, st: "received" });

let root: HTMLElement;
afterEach(() => {
  render(null, root);
  root.remove();
});

describe("the photo viewer", () => {
  it("opens the clicked photo full size and moves, zooms and closes by key", () => {
    root = document.body.appendChild(document.createElement("div"));
    for (const n of [1, 2, 3]) rememberPreview("p" + n, "/desktop-media/t" + n);
    const stored = [message(1, [photo(1)]), message(2, [{ ...photo(2), width: 400, height: 300 }, { ...photo(9, "application/pdf"), name: "a.pdf" }]), message(3, [photo(3)])];
    act(() => render(<MessageList engine={engine} chat={chat} view={{ stored, pending: [], marks: {} }} />, root));
    act(() => root.querySelector<HTMLImageElement>('[data-media-img="p2"]')?.click());
    const viewer = () => root.querySelector<HTMLElement>("#photo-viewer");
    const shown = () => viewer()?.querySelector<HTMLImageElement>(".viewer-img");
    const key = (k: string) => act(() => void viewer()?.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    expect(viewer()?.getAttribute("aria-label")).toBe("Photo 2 of 3");
    expect(shown()?.getAttribute("src")).toBe("/desktop-media/t2");

    key("ArrowRight");
    expect(shown()?.getAttribute("src")).toBe("/desktop-media/t3");
    key("ArrowRight");
    expect(viewer()?.getAttribute("aria-label")).toBe("Photo 3 of 3");
    key("ArrowLeft");
    key("ArrowLeft");
    expect(shown()?.getAttribute("src")).toBe("/desktop-media/t1");

    key("+");
    key("+");
    expect(shown()?.style.transform).toBe("scale(2)");
    act(() => viewer()?.querySelector<HTMLButtonElement>('[aria-label="Zoom out"]')?.click());
    expect(shown()?.style.transform).toBe("scale(1.5)");
    key("0");
    expect(shown()?.style.transform).toBe("scale(1)");

    // A photo whose size is known is drawn at its size, so a zoomed one scrolls.
    key("ArrowRight");
    key("+");
    expect(shown()?.style.width).toBe("600px");
    expect(shown()?.style.transform).toBe("");

    key("Escape");
    expect(viewer()).toBeNull();
  });
});
