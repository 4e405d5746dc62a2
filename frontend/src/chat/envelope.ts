// The plaintext of every chat message: {"v":1,"text":...,"attachments":[...]}
// with `attachments` only when there are some. Other clients read and write
// the same form, so its keys and their order stay exactly as they are.

import { attachmentRecord, type AttachmentRecord } from "../features/attachments";

export type { AttachmentRecord };

export interface Envelope {
  text: string;
  attachments: AttachmentRecord[];
}

export function encodeEnvelope(text: string, attachments: AttachmentRecord[] = []): string {
  const envelope: { v: 1; text: string; attachments?: AttachmentRecord[] } = { v: 1, text };
  if (attachments.length > 0) envelope.attachments = attachments.map(attachmentRecord);
  return JSON.stringify(envelope);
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
    return { text: plaintext, attachments: [] };
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return { text: plaintext, attachments: [] };
  const v = value as Record<string, unknown>;
  const list = Array.isArray(v.attachments) ? v.attachments : [];
  const attachments: AttachmentRecord[] = [];
  for (const item of list) {
    const a = readAttachment(item);
    if (a) attachments.push(a);
  }
  return { text: str(v.text), attachments };
}
