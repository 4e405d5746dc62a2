// The adapter's operations: every bound method of the host wrapped with a
// test that it exists and the fallback that a page in a plain browser (or on
// an older host) gets instead. Operations that are a matter of the host
// object alone test only for it; the rest test for their method as well.
import { callHost, errorMessage, hostApp, hostWith, pageRuntime } from "./globals";
import { instanceStep } from "./instance";
import type {
  DecryptedMediaResult,
  EncryptedMediaPick,
  OllamaStatus,
  PageFetch,
  SaveDownloadEntry,
  SaveDownloadResult,
  SaveMediaResult,
  SidecarStatus,
  UpdateInfo,
  YouTubeOAuthResult,
} from "./records";

export { isDesktop } from "./globals";

function rejection(text: string): Promise<never> {
  return Promise.reject(new Error(text));
}

export async function desktopVersion(): Promise<string | null> {
  const app = hostApp();
  return app ? callHost<string>(app, "Version") : null;
}

export async function desktopPlatform(): Promise<string | null> {
  const app = hostApp();
  return app ? callHost<string>(app, "Platform") : null;
}

export function desktopPing(text: string): Promise<string> {
  const app = hostApp();
  return app ? callHost<string>(app, "Ping", text) : rejection("desktopPing: not running on desktop");
}

export async function desktopSidecarStatus(): Promise<SidecarStatus | null> {
  const app = hostApp();
  return app ? callHost<SidecarStatus>(app, "SidecarStatus") : null;
}

// Null off the desktop, on a host without the probe, and when the probe call fails.
export async function ollamaStatus(): Promise<OllamaStatus | null> {
  const app = hostWith("OllamaStatus");
  if (!app) return null;
  try {
    return (await callHost<OllamaStatus>(app, "OllamaStatus")) ?? null;
  } catch {
    return null;
  }
}

export async function desktopSecretGet(key: string): Promise<string | null> {
  const app = hostApp();
  if (!app) return null;
  const value = await callHost<string | undefined>(app, "SecretGet", key);
  return value ? value : null;
}

export async function desktopSecretSet(key: string, value: string): Promise<void> {
  const app = hostApp();
  if (app) await callHost<void>(app, "SecretSet", key, value);
}

export async function desktopSecretDelete(key: string): Promise<void> {
  const app = hostApp();
  if (app) await callHost<void>(app, "SecretDelete", key);
}

// The host's key-value store as the page uses it.
export interface DesktopKVStore {
  available(): Promise<boolean>;
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
  multiRemove(keys: string[]): Promise<void>;
  getAllKeys(): Promise<string[]>;
}

export function desktopKVStore(): DesktopKVStore | null {
  const app = hostWith("KVGet", "KVAvailable");
  if (!app) return null;
  return {
    available: async () => (await callHost<boolean>(app, "KVAvailable")) === true,
    getItem: async (key) => (await callHost<string | null | undefined>(app, "KVGet", key)) ?? null,
    setItem: async (key, value) => {
      await callHost<void>(app, "KVSet", key, value);
    },
    removeItem: async (key) => {
      await callHost<void>(app, "KVRemove", key);
    },
    multiRemove: async (keys) => {
      await callHost<void>(app, "KVMultiRemove", keys);
    },
    getAllKeys: async () => {
      if (typeof app.KVKeys !== "function") {
        throw new Error("desktop KV bindings predate KVKeys; update the desktop app");
      }
      return (await callHost<string[] | null | undefined>(app, "KVKeys")) ?? [];
    },
  };
}

export async function desktopPickAndEncryptMedia(): Promise<EncryptedMediaPick> {
  const app = hostApp();
  if (!app) return rejection("desktopPickAndEncryptMedia: not running on desktop");
  await instanceStep(app);
  return callHost<EncryptedMediaPick>(app, "PickAndEncryptMedia");
}

// A file the page holds (dropped, pasted) as standard base64, encrypted and
// uploaded as a picked one is.
export async function desktopEncryptMediaData(name: string, dataBase64: string): Promise<EncryptedMediaPick> {
  const app = hostWith("EncryptMediaData");
  if (!app) return rejection("desktopEncryptMediaData: not offered by this desktop app");
  await instanceStep(app);
  return callHost<EncryptedMediaPick>(app, "EncryptMediaData", name, dataBase64);
}

export const desktopMediaDataAvailable = (): boolean => hostWith("EncryptMediaData") !== null;

export async function desktopFetchAndDecryptMedia(
  url: string,
  mediaId: string,
  key: string,
  name: string,
): Promise<DecryptedMediaResult> {
  const app = hostApp();
  if (!app) return rejection("desktopFetchAndDecryptMedia: not running on desktop");
  await instanceStep(app);
  return callHost<DecryptedMediaResult>(app, "FetchAndDecryptMedia", url, mediaId, key, name);
}

export function desktopMediaBindingsAvailable(): boolean {
  return hostWith("PickAndEncryptMedia", "FetchAndDecryptMedia") !== null;
}

// The host serves the token's file whatever instance is configured, so
// saving needs no instance step.
export function desktopSaveMedia(token: string, name: string): Promise<SaveMediaResult> {
  const app = hostWith("SaveMedia");
  if (!app) return rejection("desktopSaveMedia: bindings not available");
  return callHost<SaveMediaResult>(app, "SaveMedia", token, name);
}

export async function desktopSaveDownloads(entries: SaveDownloadEntry[]): Promise<SaveDownloadResult> {
  const app = hostWith("SaveDownloads");
  if (!app) return rejection("desktopSaveDownloads: bindings not available");
  await instanceStep(app);
  return callHost<SaveDownloadResult>(app, "SaveDownloads", entries);
}

export function desktopFetchPage(url: string): Promise<PageFetch> {
  const app = hostWith("FetchPage");
  if (!app) return rejection("desktopFetchPage: bindings not available");
  return callHost<PageFetch>(app, "FetchPage", url);
}

export function desktopUpdateCheck(): Promise<UpdateInfo> {
  const app = hostApp();
  if (!app) return rejection("desktopUpdateCheck: not running on desktop");
  return callHost<UpdateInfo>(app, "UpdateCheck");
}

export async function desktopUpdateApply(): Promise<void> {
  const app = hostApp();
  if (!app) return rejection("desktopUpdateApply: not running on desktop");
  await callHost<void>(app, "UpdateApply");
}

export function desktopYouTubeOAuthStart(): Promise<YouTubeOAuthResult> {
  const app = hostWith("YouTubeOAuthStart");
  if (!app) return rejection("desktopYouTubeOAuthStart: bindings not available");
  return callHost<YouTubeOAuthResult>(app, "YouTubeOAuthStart");
}

export async function desktopYouTubeOAuthCancel(): Promise<void> {
  const app = hostWith("YouTubeOAuthCancel");
  if (!app) return;
  try {
    await callHost<void>(app, "YouTubeOAuthCancel");
  } catch (error) {
    console.warn("[desktop] YouTubeOAuthCancel failed", errorMessage(error));
  }
}

// A notification is a courtesy: its failure never reaches the caller.
export async function desktopNotify(title: string, body: string, route: string): Promise<void> {
  const app = hostWith("Notify");
  if (!app) return;
  try {
    await callHost<void>(app, "Notify", title, body, route);
  } catch (error) {
    console.warn("[desktop] Notify failed", errorMessage(error));
  }
}

export async function desktopSignalFrontendReady(): Promise<void> {
  const app = hostWith("FrontendReady");
  if (app) await callHost<void>(app, "FrontendReady");
}

export async function desktopConsumePendingDeepLink(): Promise<string | null> {
  const app = hostWith("ConsumePendingDeepLink");
  if (!app) return null;
  const link = await callHost<string | undefined>(app, "ConsumePendingDeepLink");
  return link ? link : null;
}

function onHostEvent(name: string, callback: (text: string) => void): () => void {
  const runtime = pageRuntime();
  if (!runtime) return () => {};
  return runtime.EventsOn(name, (value: unknown) => {
    if (typeof value === "string") callback(value);
  });
}

// The route of a clicked desktop notification.
export function onDesktopNavigate(callback: (route: string) => void): () => void {
  return onHostEvent("navigate", callback);
}

// A tessivane:// link handed to the program by a later launch.
export function onDesktopDeepLink(callback: (link: string) => void): () => void {
  return onHostEvent("deeplink", callback);
}

export function desktopSetWindowTitle(text: string): void {
  try {
    pageRuntime()?.WindowSetTitle("Tessivane - " + text);
  } catch {
    // the title is cosmetic
  }
}

// The window's own parts (dialogs) in the page's theme, where the host can.
export function desktopSetWindowTheme(theme: "light" | "dark" | "system"): void {
  try {
    pageRuntime()?.WindowSetTheme?.(theme);
  } catch {
    // cosmetic too
  }
}

export function desktopOpenExternal(url: string): void {
  if (!url) return;
  pageRuntime()?.BrowserOpenURL(url);
}

export function desktopWindowFocused(): boolean {
  if (typeof document === "undefined") return true;
  return document.hasFocus();
}

export const desktopFetchPageAvailable = (): boolean => hostWith("FetchPage") !== null;
export const desktopSaveDownloadsAvailable = (): boolean => hostWith("SaveDownloads") !== null;
export const desktopSaveMediaAvailable = (): boolean => hostWith("SaveMedia") !== null;
export const desktopYouTubeOAuthAvailable = (): boolean => hostWith("YouTubeOAuthStart") !== null;
