import { browserStorage } from "../platform/browserStorage";
import type { StorageBackend } from "./backendTypes";

export const browserBackend: StorageBackend = {
  kind: "browser",
  getItem: async (key) => browserStorage.get(key),
  setItem: async (key, value) => {
    if (!browserStorage.set(key, value)) throw new Error(`storage: could not store ${key}`);
  },
  removeItem: async (key) => browserStorage.remove(key),
  multiRemove: async (keys) => {
    for (const key of keys) browserStorage.remove(key);
  },
  getAllKeys: async () => browserStorage.keys(),
};
