import { useEffect, useState } from "preact/hooks";
import { onBanner, type Notice } from "../features/notifications";
import { openThread } from "../routing/openThread";

const SHOW_MS = 6000;

// The in-page form of a notification, while the window is in front.
export function Banner() {
  const [notice, setNotice] = useState<Notice | null>(null);
  useEffect(() => onBanner(setNotice), []);
  useEffect(() => {
    if (!notice) return;
    const t = setTimeout(() => setNotice(null), SHOW_MS);
    return () => clearTimeout(t);
  }, [notice]);
  if (!notice) return null;
  return (
    <div class="banner" role="status">
      <button
        class="banner-body"
        onClick={() => {
          setNotice(null);
          openThread(notice.route);
        }}
      >
        <strong>{notice.title}</strong>
        {notice.body ? <span>{notice.body}</span> : null}
      </button>
      <button class="banner-close" aria-label="Dismiss" onClick={() => setNotice(null)}>
        {"\u00D7"}
      </button>
    </div>
  );
}
