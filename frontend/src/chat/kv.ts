// The account's own key-value space as the chat code sees it: the page's
// account-scoped storage on the desktop (the host's store, no quota), or
// anything with the same shape in tests.
import { isAccountEnded } from "../account/signedInAccount";

export interface KeyValue {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

export async function readJson<T>(kv: KeyValue, key: string, fallback: T): Promise<T> {
  const text = await kv.getItem(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeJson(kv: KeyValue, key: string, value: unknown): Promise<void> {
  return kv.setItem(key, JSON.stringify(value));
}

// A key-value space in memory, for tests and for a page without storage.
export function memoryKeyValue(map: Map<string, string> = new Map()): KeyValue & { map: Map<string, string> } {
  return {
    map,
    async getItem(key) {
      return map.has(key) ? (map.get(key) as string) : null;
    },
    async setItem(key, value) {
      map.set(key, value);
    },
    async removeItem(key) {
      map.delete(key);
    },
  };
}

// A failure of the storage itself, told apart from failures of the work
// around it: the inbox stops on it rather than count an entry as handled.
export class StorageError extends Error {
  constructor(cause: unknown) {
    super("storage: " + (cause instanceof Error ? cause.message : String(cause)));
    this.name = "StorageError";
  }
}

export function guardedKeyValue(kv: KeyValue): KeyValue {
  const guard = async <T>(work: () => Promise<T>): Promise<T> => {
    try {
      return await work();
    } catch (error) {
      // An ended account's refusal is not a storage fault to retry.
      throw error instanceof StorageError || isAccountEnded(error) ? error : new StorageError(error);
    }
  };
  return {
    getItem: (key) => guard(() => kv.getItem(key)),
    setItem: (key, value) => guard(() => kv.setItem(key, value)),
    removeItem: (key) => guard(() => kv.removeItem(key)),
  };
}
