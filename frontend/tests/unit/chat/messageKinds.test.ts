// The kinds of message beyond plain text: what goes over the wire, what a
// reader that knows only the plain envelope shows, and what this page reads back.
import { describe, expect, it } from "vitest";
import { decodeEnvelope, encodeEnvelope } from "../../../src/chat/envelope";
import { encodeKind, excerpt, isReactionEmoji, readKind, type MessageKind } from "../../../src/chat/messageKinds";

const ref = "0123456789abcdef0123456789abcdef";
const wire = (kind: MessageKind, plain = "") => {
  const { text, more } = encodeKind(kind, plain);
  return encodeEnvelope(text, [], "ff".repeat(16), more);
};

// The reader of the plain envelope: `text` is all it knows and shows.
const oldReader = (json: string) => {
  const value = JSON.parse(json) as { text?: unknown };
  return typeof value.text === "string" ? value.text : "";
};

describe("message kinds", () => {
  const cases: Array<[string, MessageKind, string, RegExp]> = [
    ["reply", { kind: "reply", ref, body: "Sure, at six.", quote: { from: 2, name: "alice", text: "Dinner tonight?" } }, "", /^↩ reply to alice: “Dinner tonight\?”\nSure, at six\.$/],
    ["edit", { kind: "edit", ref, body: "see you at 7" }, "", /^✎ edited: see you at 7$/],
    ["delete", { kind: "delete", ref }, "", /^🗑 deleted a message$/],
    ["reaction", { kind: "reaction", ref, emoji: "👍", on: true }, "Dinner tonight?", /^reacted 👍 to “Dinner tonight\?”$/],
    ["reaction taken back", { kind: "reaction", ref, emoji: "🎉", on: false }, "", /^took back 🎉 from a message$/],
    ["receipt", { kind: "receipt", ref }, "", /^✓ seen$/],
  ];
  it.each(cases)("%s: an old reader shows a sentence, this page reads the kind back", (_name, kind, plain, shown) => {
    const json = wire(kind, plain);
    expect(json.startsWith('{"v":1,"text":')).toBe(true);
    expect(oldReader(json)).toMatch(shown);
    const envelope = decodeEnvelope(json);
    expect(envelope.id).toBe("ff".repeat(16));
    expect(readKind(envelope)).toEqual(kind);
  });

  it("reads a plain envelope, and any kind it cannot trust, as plain text", () => {
    const bad: Array<Record<string, unknown>> = [
      {},
      { kind: "edit", ref: "short", body: "x" },
      { kind: "edit", ref },
      { kind: "reply", ref, body: "x" },
      { kind: "reaction", ref, emoji: "spam words", on: true },
      { kind: "reaction", ref, emoji: "👍" },
      { kind: "poll", ref },
      { kind: 7, ref },
    ];
    for (const more of bad) {
      const envelope = decodeEnvelope(encodeEnvelope("as sent", [], "", more));
      expect(readKind(envelope)).toEqual({ kind: "plain" });
      expect(envelope.text).toBe("as sent");
    }
  });

  it("keeps the plain keys first and never lets a kind overwrite them", () => {
    expect(encodeEnvelope("t", [], "ab", { v: 2, text: "other", id: "x", kind: "delete" })).toBe('{"v":1,"text":"t","id":"ab","kind":"delete"}');
  });

  it("quotes a short excerpt on one line, cut between characters", () => {
    expect(excerpt("a\n\n b  c")).toBe("a b c");
    const long = "😀".repeat(100);
    expect(Array.from(excerpt(long))).toHaveLength(80);
    expect(excerpt(long).endsWith("…")).toBe(true);
    const { more } = encodeKind({ kind: "reply", ref, body: "b", quote: { from: 1, name: "bo", text: "x".repeat(500) } });
    expect(((more.quote as { text: string }).text).length).toBe(80);
  });

  it.each([
    ["👍", true],
    ["❤️", true],
    ["👩‍👩‍👧", true],
    ["🇫🇷", true],
    ["ok", false],
    ["👍 spam", false],
    ["", false],
    ["\u0007", false],
  ])("takes %j as a reaction: %s", (emoji, ok) => {
    expect(isReactionEmoji(emoji)).toBe(ok);
  });
});
