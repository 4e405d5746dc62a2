// The plaintext of every chat message: {"v":1,"text":...,"attachments":[...],"id":...}
// with `attachments` only when there are some. Other clients read and write
// the same form, so its keys and their order stay exactly as they are. `id`
// is the message's own random id, the same in every copy sent of it (a
// message encrypted again after the group moved on is the same message), so
// receivers show it once per sender; readers that do not know it skip it.

import { attachmentRecord, type AttachmentRecord } from "../features/attachments";

export type { AttachmentRecord };

export interface Envelope {
  text: string;
  attachments: AttachmentRecord[];
  // Empty when the sender gave none.
  id: string;
  // Every key of the envelope as it came, for the kinds of message that
  // carry more (messageKinds.ts reads them).
  fields: Record<string, unknown>;
}

// `more` holds the keys of a message kind (messageKinds.ts), written after
// the plain envelope's own keys.
export function encodeEnvelope(text: string, attachments: AttachmentRecord[] = [], id = "", more: Record<string, unknown> = {}): string {
  const envelope: Record<string, unknown> = { v: 1, text };
  if (attachments.length > 0) envelope.attachments = attachments.map(attachmentRecord);
  if (id !== "") envelope.id = id;
  for (const [key, value] of Object.entries(more)) if (!(key in envelope) && key !== "attachments" && key !== "id") envelope[key] = value;
  return JSON.stringify(envelope);
}

// A new message id: 16 random bytes as 32 hex digits.
export function newMessageId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// An attachment needs at least its id and key to be fetched; anything else
// missing reads as empty.
function readAttachment(value: unknown): AttachmentRecord | null {
  if (!value || typeof value !== "object") return null;
  const a = value as Record<string, unknown>;
  if (typeof a.media_id !== "string" || a.media_id === "" || typeof a.key !== "string" || a.key === "") return null;
  return attachmentRecord({
    media_id: a.media_id,
    url: str(a.url),
    key: a.key,
    mime: str(a.mime),
    name: str(a.name),
    size: num(a.size),
    alg: num(a.alg),
    chunk_size: num(a.chunk_size),
    width: num(a.width),
    height: num(a.height),
  });
}

// Tolerant reading: a missing or non-text `text` is empty, a non-list
// `attachments` absent. A plaintext that is not an envelope at all is shown
// as it came.
export function decodeEnvelope(plaintext: string): Envelope {
  let value: unknown;
  try {
    value = JSON.parse(plaintext);
  } catch {
    return { text: plaintext, attachments: [], id: "", fields: {} };
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return { text: plaintext, attachments: [], id: "", fields: {} };
  const v = value as Record<string, unknown>;
  const list = Array.isArray(v.attachments) ? v.attachments : [];
  const attachments: AttachmentRecord[] = [];
  for (const item of list) {
    const a = readAttachment(item);
    if (a) attachments.push(a);
  }
  return { text: str(v.text), attachments, id: str(v.id), fields: v };
}
