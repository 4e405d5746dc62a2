// Saving a received file where the user chooses: the decrypted copy is
// resolved (fetched and decrypted by the host if needed) and the host copies
// it out. One save per media id at a time.
import { accountGeneration } from "../account/session";
import { desktopSaveMedia, isDesktop, desktopSaveMediaAvailable } from "../host/desktop";
import { desktopMediaTokenOf, isUnknownMediaTokenError } from "../host/media";
import { forgetDecryptedMedia, resolveDecryptedMediaUri, type AttachmentRecord } from "./attachments";

export type OpenDocumentResult = "opened" | "cancelled" | "failed" | "unsupported" | "busy";

export const DOCUMENT_MESSAGES: Partial<Record<OpenDocumentResult, string>> = {
  unsupported: "Update the desktop app to save files.",
  failed: "Could not open this file.",
};

const EXTENSIONS: Record<string, string> = {
  "application/pdf": "pdf",
  "text/plain": "txt",
  "text/csv": "csv",
  "application/zip": "zip",
  "application/json": "json",
  "application/msword": "doc",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "docx",
  "application/vnd.ms-excel": "xls",
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "xlsx",
  "application/vnd.ms-powerpoint": "ppt",
  "application/vnd.openxmlformats-officedocument.presentationml.presentation": "pptx",
};

export function documentSaveName(attachment: Pick<AttachmentRecord, "name" | "mime">): string {
  if (attachment.name) return attachment.name;
  const type = (attachment.mime ?? "").split(";")[0].trim().toLowerCase();
  const ext = EXTENSIONS[type];
  return ext ? "document." + ext : "document";
}

const saving = new Set<string>();

export async function openEncryptedDocument(attachment: AttachmentRecord): Promise<OpenDocumentResult> {
  if (isDesktop() && !desktopSaveMediaAvailable()) return "unsupported";
  const id = attachment.media_id;
  if (saving.has(id)) return "busy";
  saving.add(id);
  try {
    const begun = accountGeneration();
    const name = documentSaveName(attachment);
    for (let attempt = 1; attempt <= 2; attempt++) {
      let url: string;
      try {
        url = await resolveDecryptedMediaUri(attachment);
      } catch {
        return accountGeneration() !== begun ? "cancelled" : "failed";
      }
      const token = desktopMediaTokenOf(url);
      if (token === null) return "failed";
      try {
        const saved = await desktopSaveMedia(token, name);
        return saved.canceled ? "cancelled" : "opened";
      } catch (error) {
        if (!isUnknownMediaTokenError(error) || attempt === 2) return "failed";
        // The host purged its copy: fetch and decrypt it again, then retry.
        forgetDecryptedMedia(id);
      }
    }
    return "failed";
  } finally {
    saving.delete(id);
  }
}
