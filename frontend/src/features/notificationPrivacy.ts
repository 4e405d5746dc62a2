// Whether notifications show who wrote and what, or only "New message":
// the person's choice, kept for this profile. Shown by default.
import { browserStorage } from "../platform/browserStorage";

export const HIDE_PREVIEWS_KEY = "notify_hide_previews_v1";

export function previewsHidden(): boolean {
  return browserStorage.get(HIDE_PREVIEWS_KEY) === "1";
}

export function setPreviewsHidden(hidden: boolean): void {
  if (hidden) browserStorage.set(HIDE_PREVIEWS_KEY, "1");
  else browserStorage.remove(HIDE_PREVIEWS_KEY);
}
