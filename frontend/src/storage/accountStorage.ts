// Page data of the signed-in account: every key lives under
// "acct:" + account namespace + ":", so accounts never see each other's data
// and removing an account from the device is one prefix. Keep the keys short:
// the host lists keys of up to 90 bytes directly.
import { currentSession } from "../account/session";
import { currentInstanceUrl } from "../host/instance";
import { ACCOUNT_KEY_PREFIX, storageBackend } from "./backend";
import { accountNamespace } from "./namespace";

export function activeAccountNamespace(): string {
  return accountNamespace(currentInstanceUrl(), currentSession().userId);
}

export function accountKeyPrefix(namespace: string = activeAccountNamespace()): string {
  return ACCOUNT_KEY_PREFIX + namespace + ":";
}

export const accountStorage = {
  async getItem(key: string): Promise<string | null> {
    return (await storageBackend()).getItem(accountKeyPrefix() + key);
  },
  async setItem(key: string, value: string): Promise<void> {
    await (await storageBackend()).setItem(accountKeyPrefix() + key, value);
  },
  async removeItem(key: string): Promise<void> {
    await (await storageBackend()).removeItem(accountKeyPrefix() + key);
  },
  // The account's keys without the prefix.
  async keys(): Promise<string[]> {
    const prefix = accountKeyPrefix();
    const all = await (await storageBackend()).getAllKeys();
    return all.filter((k) => k.startsWith(prefix)).map((k) => k.slice(prefix.length));
  },
};
