// The line a chat list shows for a message: its text, else what it carries
// (a photo, or the file's name), the list drawing a paperclip before it.
import type { AttachmentRecord } from "./envelope";
import type { ChatMessage } from "./history";

const isPhoto = (a: AttachmentRecord) => a.mime.startsWith("image/");

export function attachmentLine(att: AttachmentRecord[]): string {
  if (att.length === 1) return isPhoto(att[0]) ? "Photo" : att[0].name || "File";
  const photos = att.every(isPhoto);
  return att.length + (photos ? " photos" : " files");
}

export interface Preview {
  text: string;
  // True when the text names attachments (drawn with a paperclip).
  att?: boolean;
}

export const DELETED_TEXT = "Message deleted";

export function previewOf(message: Pick<ChatMessage, "text" | "att" | "st" | "del">): Preview {
  if (message.del) return { text: DELETED_TEXT };
  if (message.text) return { text: message.text };
  if (message.att?.length) return { text: attachmentLine(message.att), att: true };
  return { text: "" };
}
