// The kinds of chat message beyond plain text, all in one place. Each is an
// ordinary envelope ({"v":1,"text":...,"id":...}) with more keys after the
// plain ones:
//
//   kind   "reply" | "edit" | "delete" | "reaction" | "receipt"
//   ref    the envelope id (32 hex digits) of the message it is about
//   body   reply, edit: the text a reader that knows the kind shows
//   quote  reply: {"from": user id, "name": user name, "text": excerpt}
//   emoji  reaction: the emoji
//   on     reaction: true to react, false to take the reaction back
//
// A reader that knows only the plain envelope shows `text`, so `text` always
// reads sensibly on its own: "↩ reply to alice: “…”" and the reply,
// "✎ edited: …", "🗑 deleted a message", "reacted 👍 to “…”", "✓ seen".
// Readers of this page have always shown every message, so no kind can
// count on being left out; a receipt's "✓ seen" is the short line such a
// reader shows, one per chat each time its person reads it.
//
// An envelope whose kind keys are missing or malformed is read as plain
// text, exactly as the older reader reads it; so is a kind not known here.
import type { Envelope } from "./envelope";

export interface Quote {
  // The quoted message's sender and a short excerpt of it.
  from: number;
  name: string;
  text: string;
}

export type MessageKind =
  | { kind: "plain" }
  | { kind: "reply"; ref: string; body: string; quote: Quote }
  | { kind: "edit"; ref: string; body: string }
  | { kind: "delete"; ref: string }
  | { kind: "reaction"; ref: string; emoji: string; on: boolean }
  | { kind: "receipt"; ref: string };

// The kinds that change another message (or tell about reading) instead of
// being shown as a message of their own.
export type EffectKind = Exclude<MessageKind, { kind: "plain" } | { kind: "reply" }>;

export function isEffect(kind: MessageKind): kind is EffectKind {
  return kind.kind !== "plain" && kind.kind !== "reply";
}

// The reactions offered first; any other emoji may be sent as well.
export const QUICK_REACTIONS = ["👍", "❤️", "😂", "😮", "😢", "🙏"];

export const EXCERPT_LENGTH = 80;
const MAX_EMOJI_LENGTH = 32;

// The start of a text on one line, cut between characters.
export function excerpt(text: string, length = EXCERPT_LENGTH): string {
  const line = text.replace(/\s+/g, " ").trim();
  const chars = Array.from(line);
  return chars.length <= length ? line : chars.slice(0, length - 1).join("") + "…";
}

const MESSAGE_ID = /^[0-9a-f]{32}$/;

// An emoji (or a short run of them): no letters, digits or spaces, so that
// a reaction never carries words.
export function isReactionEmoji(value: string): boolean {
  if (value.length === 0 || value.length > MAX_EMOJI_LENGTH) return false;
  return !/[\p{L}\p{N}\s\p{C}]/u.test(value.replace(/[\u200d\ufe0f]/g, "")) && /\p{Extended_Pictographic}|\p{Regional_Indicator}/u.test(value);
}

// What goes over the wire for a kind: the text older readers show, and the
// keys written after the plain envelope's.
export function encodeKind(kind: MessageKind, plainText = ""): { text: string; more: Record<string, unknown> } {
  switch (kind.kind) {
    case "plain":
      return { text: plainText, more: {} };
    case "reply": {
      const quote = { from: kind.quote.from, name: kind.quote.name, text: excerpt(kind.quote.text) };
      const line = "↩ reply to " + (quote.name || "a message") + (quote.text ? ": “" + quote.text + "”" : "");
      return { text: line + "\n" + kind.body, more: { kind: "reply", ref: kind.ref, body: kind.body, quote } };
    }
    case "edit":
      return { text: "✎ edited: " + kind.body, more: { kind: "edit", ref: kind.ref, body: kind.body } };
    case "delete":
      return { text: "🗑 deleted a message", more: { kind: "delete", ref: kind.ref } };
    case "reaction": {
      const about = plainText ? " “" + excerpt(plainText, 40) + "”" : " a message";
      return {
        text: kind.on ? "reacted " + kind.emoji + " to" + about : "took back " + kind.emoji + " from" + about,
        more: { kind: "reaction", ref: kind.ref, emoji: kind.emoji, on: kind.on },
      };
    }
    case "receipt":
      return { text: "✓ seen", more: { kind: "receipt", ref: kind.ref } };
  }
}

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);

// The kind of a decoded envelope; plain when anything it needs is missing.
export function readKind(envelope: Envelope): MessageKind {
  const f = envelope.fields;
  const plain: MessageKind = { kind: "plain" };
  const ref = str(f.ref);
  if (typeof f.kind !== "string" || ref === null || !MESSAGE_ID.test(ref)) return plain;
  switch (f.kind) {
    case "reply": {
      const body = str(f.body);
      const q = f.quote && typeof f.quote === "object" && !Array.isArray(f.quote) ? (f.quote as Record<string, unknown>) : null;
      if (body === null || !q) return plain;
      const from = typeof q.from === "number" && Number.isSafeInteger(q.from) ? q.from : 0;
      return { kind: "reply", ref, body, quote: { from, name: str(q.name) ?? "", text: excerpt(str(q.text) ?? "") } };
    }
    case "edit": {
      const body = str(f.body);
      return body === null ? plain : { kind: "edit", ref, body };
    }
    case "delete":
      return { kind: "delete", ref };
    case "reaction": {
      const emoji = str(f.emoji);
      if (emoji === null || !isReactionEmoji(emoji) || typeof f.on !== "boolean") return plain;
      return { kind: "reaction", ref, emoji, on: f.on };
    }
    case "receipt":
      return { kind: "receipt", ref };
  }
  return plain;
}
