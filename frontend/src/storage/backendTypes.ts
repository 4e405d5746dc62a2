// A key-value backend for page data: the host's store on the desktop, the
// browser's storage elsewhere.
export interface StorageBackend {
  readonly kind: "host" | "browser";
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
  multiRemove(keys: string[]): Promise<void>;
  getAllKeys(): Promise<string[]>;
}
