// The host picks, encrypts and uploads an attachment in one call, so the
// page is not told when the file dialog closes. While the dialog is open it
// has the focus; the window has it back once the dialog closes. So the
// progress line starts when the window has the focus back while the call is
// still under way, after a short grace in which a closed dialog's answer
// (nothing chosen) usually arrives, so cancelling shows nothing.
const GRACE_MS = 250;

export async function pickWithProgress<T>(pick: () => Promise<T>, onPicked: () => void): Promise<T> {
  let left = typeof document !== "undefined" && !document.hasFocus();
  let done = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const blur = () => {
    left = true;
  };
  const focus = () => {
    if (!left || done || timer !== undefined) return;
    timer = setTimeout(() => {
      if (!done) onPicked();
    }, GRACE_MS);
  };
  window.addEventListener("blur", blur);
  window.addEventListener("focus", focus);
  try {
    return await pick();
  } finally {
    done = true;
    clearTimeout(timer);
    window.removeEventListener("blur", blur);
    window.removeEventListener("focus", focus);
  }
}
