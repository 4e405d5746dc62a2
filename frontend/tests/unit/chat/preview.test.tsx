// The chat list's line for a message that carries files: the paperclip and
// what it carries, on the sender's and the receiver's device alike.
import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import type { AttachmentRecord } from "../../../src/chat/envelope";
import { ChatListPane } from "../../../src/screens/chat/ChatListPane";
import { newClient, settle } from "./clients";
import { FakeInstance } from "./fakeInstance";

const file = (name: string, mime: string): AttachmentRecord => ({ media_id: "m-" + name, url: "u", key: "k", mime, name, size: 1, alg: 1, chunk_size: 1 });
const photo = file("IMG_0001.jpg", "image/jpeg");
const pdf = file("report.pdf", "application/pdf");

describe("the chat list's line for a message", () => {
  it.each([
    { text: "", att: [pdf], sent: "You: report.pdf", received: "report.pdf", clip: true },
    { text: "", att: [photo], sent: "You: Photo", received: "Photo", clip: true },
    { text: "", att: [photo, { ...photo, media_id: "other" }], sent: "You: 2 photos", received: "2 photos", clip: true },
    { text: "", att: [photo, pdf], sent: "You: 2 files", received: "2 files", clip: true },
    { text: "see this", att: [pdf], sent: "You: see this", received: "see this", clip: false },
  ])("$received", async ({ text, att, sent, received, clip }) => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    await alice.engine.send(cid, text, att);
    await settle(instance, alice, bob);

    for (const [client, line] of [[alice, sent], [bob, received]] as const) {
      const root = document.body.appendChild(document.createElement("div"));
      act(() => render(<ChatListPane engine={client.engine} currentCid={null} />, root));
      await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
      const last = root.querySelector(".chat-item-last");
      expect(last?.textContent?.replace(/\s+/g, " ").trim()).toBe(line);
      expect(last?.querySelector("svg") !== null).toBe(clip);
      render(null, root);
      root.remove();
    }
    alice.engine.stop();
    bob.engine.stop();
  });
});
