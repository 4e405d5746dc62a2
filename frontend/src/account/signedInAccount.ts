// One signed-in account as it was when it signed in (or when the stored
// sign-in was loaded at launch): the instance's base URL, the user id, the
// token, the account namespace with its MLS keystore token, and storage
// under that namespace. Everything the chat engine and the services it
// starts use comes from here, never from the page's live settings, so work
// begun for one account cannot reach another account or another instance.
// When the account ends (sign-out, sign-in as someone else) its storage and
// MLS calls are refused: work still running writes nothing.
import { instanceBase } from "../host/instance";
import { ACCOUNT_KEY_PREFIX, storageBackend } from "../storage/backend";
import { accountNamespace, keystoreNamespaceToken } from "../storage/namespace";

export class AccountEndedError extends Error {
  constructor() {
    super("account: this sign-in has ended");
    this.name = "AccountEndedError";
  }
}

export function isAccountEnded(error: unknown): error is AccountEndedError {
  return error instanceof AccountEndedError;
}

export interface ScopedStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
  // The account's keys without the prefix.
  keys(): Promise<string[]>;
}

export class SignedInAccount {
  readonly instanceUrl: string;
  readonly baseUrl: string;
  readonly userId: string;
  readonly token: string;
  readonly namespace: string;
  readonly keystoreToken: string;
  readonly storage: ScopedStorage;
  // This session's device on the instance, once the chat engine knows it.
  deviceId: string | null = null;
  private over = false;
  private readonly endListeners = new Set<() => void>();

  constructor(instanceUrl: string, userId: string, token: string) {
    this.instanceUrl = instanceUrl;
    this.baseUrl = instanceBase(instanceUrl);
    this.userId = userId;
    this.token = token;
    this.namespace = accountNamespace(instanceUrl, userId);
    this.keystoreToken = keystoreNamespaceToken(this.namespace);
    this.storage = scopedStorage(ACCOUNT_KEY_PREFIX + this.namespace + ":", () => this.check());
  }

  get ended(): boolean {
    return this.over;
  }

  // Throws once the account has ended.
  check(): void {
    if (this.over) throw new AccountEndedError();
  }

  end(): void {
    if (this.over) return;
    this.over = true;
    for (const l of [...this.endListeners]) l();
    this.endListeners.clear();
  }

  onEnd(listener: () => void): () => void {
    if (this.over) {
      listener();
      return () => undefined;
    }
    this.endListeners.add(listener);
    return () => this.endListeners.delete(listener);
  }
}

// Storage under one account's prefix; every call, and every write that
// finishes after the account ended, checks first.
function scopedStorage(prefix: string, check: () => void): ScopedStorage {
  const backend = async () => {
    check();
    const store = await storageBackend();
    check();
    return store;
  };
  return {
    async getItem(key) {
      return (await backend()).getItem(prefix + key);
    },
    async setItem(key, value) {
      await (await backend()).setItem(prefix + key, value);
    },
    async removeItem(key) {
      await (await backend()).removeItem(prefix + key);
    },
    async keys() {
      const all = await (await backend()).getAllKeys();
      return all.filter((k) => k.startsWith(prefix)).map((k) => k.slice(prefix.length));
    },
  };
}
