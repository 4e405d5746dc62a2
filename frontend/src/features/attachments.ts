// Encrypted attachments. Out: the user picks a file, the host encrypts and
// uploads it, and the page gets the record its chat message carries. In: an
// attachment of a received message is fetched and decrypted by the host
// once per media id, and shown through the host's media route.
import { accountGeneration, currentAccount, onAccountReset } from "../account/session";
import { currentInstanceUrl } from "../host/instance";
import { desktopEncryptMediaData, desktopFetchAndDecryptMedia, desktopPickAndEncryptMedia, isDesktop } from "../host/desktop";
import { desktopMediaUrl } from "../host/media";
import type { EncryptedMediaPick } from "../host/records";

// The attachment as chat messages carry it.
export interface AttachmentRecord {
  media_id: string;
  url: string;
  key: string;
  mime: string;
  name: string;
  size: number;
  alg: number;
  chunk_size: number;
  width?: number;
  height?: number;
}

export interface PickedAttachment {
  attachment: AttachmentRecord;
  previewUrl: string;
}

// The record with its keys in their fixed order (other clients read and
// write the same form); dimensions only when both are known.
export function attachmentRecord(a: AttachmentRecord): AttachmentRecord {
  const out: AttachmentRecord = {
    media_id: a.media_id,
    url: a.url,
    key: a.key,
    mime: a.mime,
    name: a.name,
    size: a.size,
    alg: a.alg,
    chunk_size: a.chunk_size,
  };
  if ((a.width ?? 0) > 0 && (a.height ?? 0) > 0) {
    out.width = a.width;
    out.height = a.height;
  }
  return out;
}

export function attachmentFromPick(pick: EncryptedMediaPick): AttachmentRecord {
  return attachmentRecord({
    media_id: pick.mediaId,
    url: pick.url,
    key: pick.key,
    mime: pick.mime,
    name: pick.name,
    size: pick.size,
    alg: pick.alg,
    chunk_size: pick.chunkSize,
    width: pick.width,
    height: pick.height,
  });
}

// Null when the user closed the dialog without choosing.
export async function desktopPickAndEncryptAttachment(): Promise<PickedAttachment | null> {
  if (!isDesktop()) throw new Error("media encryption is not available in this build");
  const pick = await desktopPickAndEncryptMedia();
  if (pick.canceled) return null;
  return { attachment: attachmentFromPick(pick), previewUrl: desktopMediaUrl(pick.previewToken) };
}

// The most a dropped or pasted file may weigh: it passes to the host whole.
export const MAX_GIVEN_FILE_BYTES = 64 * 1024 * 1024;

function base64Of(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsDataURL(file);
  });
}

// A file dropped on a chat or pasted into it, encrypted and uploaded by the
// host. A pasted image without a name gets one by its type.
export async function desktopEncryptGivenFile(file: File): Promise<PickedAttachment> {
  if (file.size > MAX_GIVEN_FILE_BYTES) throw new Error(`${file.name || "This file"} is larger than 64 MB; attach it with the attach button instead.`);
  const name = file.name || "pasted." + (file.type.split("/")[1] || "bin").replace(/[^a-z0-9]/gi, "");
  const pick = await desktopEncryptMediaData(name, await base64Of(file));
  return { attachment: attachmentFromPick(pick), previewUrl: desktopMediaUrl(pick.previewToken) };
}

const resolved = new Map<string, string>();
const inFlight = new Map<string, Promise<string>>();

onAccountReset(() => {
  resolved.clear();
  inFlight.clear();
});

// The URL an attachment record names, when the host may fetch it: only one
// on the signed-in account's instance. A URL elsewhere came from whoever
// sent the message and would tell them when and from where it was opened
// (or make this machine fetch anything); the host then fetches the media by
// its id from the instance instead (an empty URL).
export function instanceMediaUrl(url: string | undefined): string {
  if (!url) return "";
  const instance = currentAccount()?.instanceUrl ?? currentInstanceUrl();
  try {
    return new URL(url).origin === new URL(instance).origin ? url : "";
  } catch {
    return "";
  }
}

// The media URL of a received attachment; one fetch per media id, shared by
// everyone asking at the same time.
export function resolveDecryptedMediaUri(attachment: Pick<AttachmentRecord, "media_id" | "key"> & Partial<AttachmentRecord>): Promise<string> {
  const id = attachment.media_id;
  const cached = resolved.get(id);
  if (cached !== undefined) return Promise.resolve(cached);
  const running = inFlight.get(id);
  if (running) return running;
  const begun = accountGeneration();
  const request = desktopFetchAndDecryptMedia(instanceMediaUrl(attachment.url), id, attachment.key, attachment.name ?? "")
    .then((result) => {
      const url = desktopMediaUrl(result.token);
      // A reset since the request began: the result belongs to another account.
      if (accountGeneration() === begun) resolved.set(id, url);
      return url;
    })
    .finally(() => {
      if (inFlight.get(id) === request) inFlight.delete(id);
    });
  inFlight.set(id, request);
  return request;
}

// The host forgot the file behind the URL: the next resolve fetches anew.
export function forgetDecryptedMedia(mediaId: string): void {
  resolved.delete(mediaId);
}
