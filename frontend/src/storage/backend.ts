// Where page data lives: the host's store when the page runs on the desktop
// and the store works, the browser's storage otherwise. Decided once per page
// load; concurrent first uses share the one decision (and so adopt once).
import { reportDiagnostic } from "../diagnostics/report";
import { desktopKVStore, type DesktopKVStore } from "../host/desktop";
import { errorMessage } from "../host/globals";
import { browserStorage } from "../platform/browserStorage";
import type { StorageBackend } from "./backendTypes";
import { browserBackend } from "./browserBackend";
import { hostBackend } from "./hostBackend";

export type { StorageBackend } from "./backendTypes";

export const ADOPTED_KEY = "kv_adopted_v1";
export const ACCOUNT_KEY_PREFIX = "acct:";

// Moves account data that an earlier browser-only page left behind into the
// host store, once per host store.
async function adoptBrowserKeys(host: StorageBackend): Promise<void> {
  const keys = browserStorage.keys().filter((k) => k.startsWith(ACCOUNT_KEY_PREFIX));
  const written: string[] = [];
  for (const key of keys) {
    const value = browserStorage.get(key);
    if (value === null) continue;
    await host.setItem(key, value);
    written.push(key);
  }
  for (const key of written) browserStorage.remove(key);
  if (written.length > 0) {
    reportDiagnostic("info", "desktop app storage adopted localStorage keys", { adopted_keys: written.length });
  }
  await host.setItem(ADOPTED_KEY, "1");
}

async function decide(store: DesktopKVStore | null): Promise<StorageBackend> {
  if (!store) return browserBackend;
  try {
    if (!(await store.available())) {
      reportDiagnostic("warn", "desktop app storage unavailable, using localStorage");
      return browserBackend;
    }
    const host = hostBackend(store);
    if ((await store.getItem(ADOPTED_KEY)) === null) await adoptBrowserKeys(host);
    return host;
  } catch (error) {
    reportDiagnostic("warn", "desktop app storage init failed, using localStorage", { error: errorMessage(error) });
    return browserBackend;
  }
}

let decided: Promise<StorageBackend> | null = null;

export function storageBackend(): Promise<StorageBackend> {
  decided ??= decide(desktopKVStore());
  return decided;
}

// True when data lives in the browser's storage, which has a quota: lists
// of stored messages are then cut to their newest entries.
export async function storageIsQuotaBound(): Promise<boolean> {
  return (await storageBackend()).kind === "browser";
}

// Removes every key beginning with `prefix` from the browser's storage and,
// when there is one, from the host's store; failures of either are ignored.
export async function erasePrefixEverywhere(prefix: string): Promise<void> {
  for (const key of browserStorage.keys()) if (key.startsWith(prefix)) browserStorage.remove(key);
  const store = desktopKVStore();
  if (!store) return;
  try {
    const host = hostBackend(store);
    const keys = (await host.getAllKeys()).filter((k) => k.startsWith(prefix));
    if (keys.length > 0) await host.multiRemove(keys);
  } catch {
    // best effort: what could not be removed stays
  }
}
