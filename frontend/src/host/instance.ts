// The page's current instance (the service's base URL) and the instance step:
// the host keeps its own idea of the instance for MLS keystores and media,
// and the adapter sends it the page's one before every call that needs it.
import { browserStorage } from "../platform/browserStorage";
import { callHost, type BoundApp } from "./globals";

export const INSTANCE_OVERRIDE_KEY = "instance_url_override";
export const INSTANCE_OVERRIDE_DELIBERATE_KEY = "instance_url_override_deliberate";

export const DEFAULT_INSTANCE_URL: string = import.meta.env.VITE_DEFAULT_INSTANCE;

export function currentInstanceUrl(): string {
  const override = (browserStorage.get(INSTANCE_OVERRIDE_KEY) ?? "").trim();
  return override !== "" ? override : DEFAULT_INSTANCE_URL;
}

// True when the user chose the instance (rather than some earlier default).
export function instanceChosenByUser(): boolean {
  return browserStorage.get(INSTANCE_OVERRIDE_DELIBERATE_KEY) === "1";
}

// Why the instance cannot be changed now (someone is signed in: their
// token, device and data belong to the instance they signed in at), or null.
let lockReason: () => string | null = () => null;

export function lockInstanceWhile(reason: () => string | null): void {
  lockReason = reason;
}

export function instanceLockedReason(): string | null {
  return lockReason();
}

// An empty or blank URL goes back to the default instance. Refused (throws)
// while the instance is locked.
export function setInstanceOverride(url: string): void {
  const locked = lockReason();
  if (locked) throw new Error(locked);
  const trimmed = url.trim();
  if (trimmed === "") {
    browserStorage.remove(INSTANCE_OVERRIDE_KEY);
    browserStorage.remove(INSTANCE_OVERRIDE_DELIBERATE_KEY);
    return;
  }
  browserStorage.set(INSTANCE_OVERRIDE_KEY, trimmed);
  browserStorage.set(INSTANCE_OVERRIDE_DELIBERATE_KEY, "1");
}

// The instance URL without trailing slashes, for joining API paths.
export function instanceBase(url: string = currentInstanceUrl()): string {
  return url.replace(/\/+$/, "");
}

// What the host was last told; nothing at page load.
let sent: string | null = null;
let sending: { url: string; done: Promise<void> } | null = null;

// Sends the current instance URL when it differs from the last one the host
// accepted. A rejection rejects the caller's operation and leaves the
// remembered URL as it was, so the next operation tries again. Concurrent
// operations share one ConfigureInstance call for the same URL.
export function instanceStep(app: BoundApp): Promise<void> {
  const url = currentInstanceUrl();
  if (url === sent) return Promise.resolve();
  if (sending && sending.url === url) return sending.done;
  const done = callHost<void>(app, "ConfigureInstance", url).then(
    () => {
      sent = url;
      if (sending?.done === done) sending = null;
    },
    (error: unknown) => {
      if (sending?.done === done) sending = null;
      throw error;
    },
  );
  sending = { url, done };
  return done;
}

// For tests: forget what the host was told, as a page load does.
export function forgetSentInstance(): void {
  sent = null;
  sending = null;
}
