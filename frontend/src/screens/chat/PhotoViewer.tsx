// Photos full size: a viewer over the chat with the chat's photos in order.
// Keys: Escape closes, ← and → go to the previous and next photo, + and −
// zoom, 0 fits the photo again; the buttons do the same.
import { createContext } from "preact";
import { useContext, useEffect, useRef, useState } from "preact/hooks";
import type { AttachmentRecord } from "../../chat/envelope";
import { resolveDecryptedMediaUri } from "../../features/attachments";
import { ChatIcon } from "./icons";

export function isPhoto(a: AttachmentRecord): boolean {
  return /^image\/(png|jpe?g|gif|webp|bmp|avif)/i.test(a.mime);
}

interface PhotoSet {
  photos: AttachmentRecord[];
  open(mediaId: string): void;
}

// The photos of the chat on screen, oldest first, and how to open one.
export const PhotoSetContext = createContext<PhotoSet | null>(null);

export function usePhotoSet(): PhotoSet | null {
  return useContext(PhotoSetContext);
}

export const ZOOM_STEPS = [0.5, 0.75, 1, 1.5, 2, 3, 4];

export function PhotoViewer({ photos, start, previews, onClose }: { photos: AttachmentRecord[]; start: number; previews: (mediaId: string) => string | undefined; onClose: () => void }) {
  const [at, setAt] = useState(start);
  const [zoom, setZoom] = useState(2);
  const [url, setUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const photo = photos[at];

  useEffect(() => {
    box.current?.focus();
  }, []);
  useEffect(() => {
    if (!photo) return;
    let live = true;
    setZoom(2);
    setFailed(false);
    const known = previews(photo.media_id);
    if (known) {
      setUrl(known);
      return;
    }
    setUrl(null);
    resolveDecryptedMediaUri(photo).then(
      (u) => live && setUrl(u),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [photo?.media_id]);

  if (!photo) return null;
  const go = (step: number) => setAt((n) => Math.min(photos.length - 1, Math.max(0, n + step)));
  const zoomBy = (step: number) => setZoom((z) => Math.min(ZOOM_STEPS.length - 1, Math.max(0, z + step)));
  const onKey = (e: KeyboardEvent) => {
    const actions: Record<string, () => void> = {
      Escape: onClose,
      ArrowLeft: () => go(-1),
      ArrowRight: () => go(1),
      "+": () => zoomBy(1),
      "=": () => zoomBy(1),
      "-": () => zoomBy(-1),
      "0": () => setZoom(2),
    };
    const action = actions[e.key];
    if (!action) return;
    e.preventDefault();
    e.stopPropagation();
    action();
  };
  const scale = ZOOM_STEPS[zoom];
  // With the photo's size known it is drawn at that size (fitted to the
  // window at 100%), so a zoomed photo scrolls; otherwise it is scaled.
  const w = photo.width ?? 0;
  const h = photo.height ?? 0;
  const fit = w > 0 && h > 0 ? Math.min(1, (window.innerWidth * 0.92) / w, (window.innerHeight * 0.82) / h) : 0;
  const size = fit > 0 ? { width: Math.round(w * fit * scale) + "px", height: Math.round(h * fit * scale) + "px", maxWidth: "none", maxHeight: "none" } : { transform: `scale(${scale})` };
  return (
    <div class="viewer" role="dialog" aria-modal="true" aria-label={"Photo " + (at + 1) + " of " + photos.length} tabIndex={-1} ref={box} onKeyDown={onKey} id="photo-viewer">
      <div class="viewer-bar">
        <span class="grow viewer-name">
          {photo.name || "Photo"} · {at + 1} / {photos.length}
        </span>
        <button type="button" class="button subtle small" onClick={() => zoomBy(-1)} disabled={zoom === 0} aria-label="Zoom out">
          −
        </button>
        <span class="viewer-zoom" aria-live="polite">
          {Math.round(scale * 100)}%
        </span>
        <button type="button" class="button subtle small" onClick={() => zoomBy(1)} disabled={zoom === ZOOM_STEPS.length - 1} aria-label="Zoom in">
          +
        </button>
        <button type="button" class="button subtle small" onClick={onClose} aria-label="Close">
          <ChatIcon name="close" />
        </button>
      </div>
      <div class="viewer-stage" onClick={(e) => e.target === e.currentTarget && onClose()}>
        <button type="button" class="viewer-nav prev" onClick={() => go(-1)} disabled={at === 0} aria-label="Previous photo">
          ‹
        </button>
        {url ? (
          <img class="viewer-img" src={url} alt={photo.name || "Photo"} style={size} data-viewer-img={photo.media_id} />
        ) : failed ? (
          <p class="status error">This photo could not be loaded.</p>
        ) : (
          <span class="loading" aria-label="Decrypting photo" />
        )}
        <button type="button" class="viewer-nav next" onClick={() => go(1)} disabled={at === photos.length - 1} aria-label="Next photo">
          ›
        </button>
      </div>
    </div>
  );
}
