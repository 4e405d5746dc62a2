// The host's key-value store as a backend. The host names each key's file
// after the key, except for keys longer than 90 bytes, which it stores under
// a digest and so can never list. Those keys are recorded in an index of
// their own, so that listing (and erasing by prefix) still finds every key.
import type { DesktopKVStore } from "../host/desktop";
import type { StorageBackend } from "./backendTypes";

export const LONG_KEY_INDEX = "kv_long_keys_v1";
export const MAX_LISTED_KEY_BYTES = 90;

const encoder = new TextEncoder();

export function isUnlistedKey(key: string): boolean {
  return encoder.encode(key).length > MAX_LISTED_KEY_BYTES;
}

export function hostBackend(store: DesktopKVStore): StorageBackend {
  // Index changes go one after another, each reading the stored index anew.
  let chain: Promise<unknown> = Promise.resolve();
  const serial = <T>(work: () => Promise<T>): Promise<T> => {
    const next = chain.then(work);
    chain = next.catch(() => {});
    return next;
  };

  async function readIndex(): Promise<string[]> {
    const raw = await store.getItem(LONG_KEY_INDEX);
    if (raw === null) return [];
    try {
      const list: unknown = JSON.parse(raw);
      return Array.isArray(list) ? list.filter((k): k is string => typeof k === "string") : [];
    } catch {
      return [];
    }
  }

  const addToIndex = (key: string) =>
    serial(async () => {
      const index = await readIndex();
      if (!index.includes(key)) await store.setItem(LONG_KEY_INDEX, JSON.stringify([...index, key]));
    });

  const dropFromIndex = (keys: string[]) =>
    serial(async () => {
      const index = await readIndex();
      const left = index.filter((k) => !keys.includes(k));
      if (left.length !== index.length) await store.setItem(LONG_KEY_INDEX, JSON.stringify(left));
    });

  return {
    kind: "host",
    getItem: (key) => store.getItem(key),
    async setItem(key, value) {
      // Indexed first: a crash in between leaves an index entry for a key
      // that was never written, which listing skips, never an unlisted key.
      if (isUnlistedKey(key)) await addToIndex(key);
      await store.setItem(key, value);
    },
    async removeItem(key) {
      await store.removeItem(key);
      if (isUnlistedKey(key)) await dropFromIndex([key]);
    },
    async multiRemove(keys) {
      await store.multiRemove(keys);
      const long = keys.filter(isUnlistedKey);
      if (long.length > 0) await dropFromIndex(long);
    },
    async getAllKeys() {
      const listed = await store.getAllKeys();
      const index = await readIndex();
      const present: string[] = [];
      for (const key of index) if ((await store.getItem(key)) !== null) present.push(key);
      return [...listed.filter((k) => k !== LONG_KEY_INDEX), ...present];
    },
  };
}
