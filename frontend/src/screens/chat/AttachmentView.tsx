// One attachment of a message: a photo shown in place (decrypted by the host
// on first sight, or the sender's own preview), any other file as a card;
// both can be saved where the user chooses.
import { useEffect, useState } from "preact/hooks";
import { onAccountReset } from "../../account/session";
import type { AttachmentRecord } from "../../chat/envelope";
import { resolveDecryptedMediaUri } from "../../features/attachments";
import { DOCUMENT_MESSAGES, openEncryptedDocument } from "../../features/documents";
import { byteSize } from "./format";
import { ChatIcon } from "./icons";
import { usePhotoSet } from "./PhotoViewer";

// Previews of files this window picked, by media id: shown at once, before
// anything is fetched back.
const localPreviews = new Map<string, string>();

export function rememberPreview(mediaId: string, url: string): void {
  localPreviews.set(mediaId, url);
}

export function previewOf(mediaId: string): string | undefined {
  return localPreviews.get(mediaId);
}

onAccountReset(() => localPreviews.clear());

function isPhoto(a: AttachmentRecord): boolean {
  return /^image\/(png|jpe?g|gif|webp|bmp|avif)/i.test(a.mime);
}

function useMediaUrl(a: AttachmentRecord, wanted: boolean): { url: string | null; failed: boolean; retry: () => void } {
  const [url, setUrl] = useState<string | null>(localPreviews.get(a.media_id) ?? null);
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!wanted || url) return;
    let live = true;
    setFailed(false);
    resolveDecryptedMediaUri(a)
      .then((u) => live && setUrl(u))
      .catch(() => live && setFailed(true));
    return () => {
      live = false;
    };
  }, [a.media_id, wanted, attempt]);
  return { url, failed, retry: () => setAttempt((n) => n + 1) };
}

function SaveButton({ attachment }: { attachment: AttachmentRecord }) {
  const [status, setStatus] = useState("");
  const save = async () => {
    setStatus("Saving…");
    const result = await openEncryptedDocument(attachment);
    setStatus(result === "opened" ? "Saved" : result === "cancelled" || result === "busy" ? "" : DOCUMENT_MESSAGES[result] ?? "");
  };
  return (
    <span class="attachment-actions">
      <button class="button small" onClick={save} disabled={status === "Saving…"} data-save={attachment.media_id}>
        <ChatIcon name="download" size={14} /> Save
      </button>
      {status ? (
        <span class={status === "Saved" || status === "Saving…" ? "muted" : "danger"} role="status">
          {status}
        </span>
      ) : null}
    </span>
  );
}

export function AttachmentView({ attachment }: { attachment: AttachmentRecord }) {
  const photo = isPhoto(attachment);
  const { url, failed, retry } = useMediaUrl(attachment, photo);
  const photoSet = usePhotoSet();
  if (photo) {
    const ratio = attachment.width && attachment.height ? `${attachment.width} / ${attachment.height}` : undefined;
    return (
      <div class="attachment" data-media={attachment.media_id}>
        {url ? (
          <img
            class={"photo" + (photoSet ? " openable" : "")}
            src={url}
            alt={attachment.name || "Photo"}
            width={attachment.width}
            height={attachment.height}
            data-media-img={attachment.media_id}
            onClick={() => photoSet?.open(attachment.media_id)}
          />
        ) : (
          <div class="photo-wait" style={ratio ? { aspectRatio: ratio } : undefined}>
            {failed ? (
              <span>
                Could not load this photo.{" "}
                <button class="button subtle" onClick={retry}>
                  Try again
                </button>
              </span>
            ) : (
              <span class="loading" aria-label="Decrypting photo" />
            )}
          </div>
        )}
        <SaveButton attachment={attachment} />
      </div>
    );
  }
  return (
    <div class="file-card" data-media={attachment.media_id}>
      <ChatIcon name="files" />
      <div class="grow">
        <div class="file-name">{attachment.name || "File"}</div>
        <div class="muted" style={{ fontSize: "0.8rem" }}>
          {byteSize(attachment.size)}
        </div>
      </div>
      <SaveButton attachment={attachment} />
    </div>
  );
}
