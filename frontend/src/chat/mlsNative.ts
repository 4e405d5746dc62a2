// The page's MLS layer over the host's MLS module: the keystore namespace
// token of the signed-in account goes in front of every operation's
// arguments (the host keeps one MLS state per token). Given an account, the
// token is that account's and every operation is refused once it ended;
// without one, the token is computed anew at each call for whoever is
// signed in now.
import { desktopMlsModule, type DesktopMlsModule } from "../host/mls";
import type {
  NativeAddMembers,
  NativeEncryptMessage,
  NativeGroupCreate,
  NativeIdentity,
  NativeJoinGroup,
  NativeKeyPackage,
  NativeIncomingItem,
  NativeProcessIncoming,
  NativeRemoveMembers,
  NativeSafetyNumber,
  NativeStoredIdentity,
} from "../host/records";
import type { SignedInAccount } from "../account/signedInAccount";
import { activeAccountNamespace } from "../storage/accountStorage";
import { keystoreNamespaceToken } from "../storage/namespace";

// The module's operations with the account argument filled in.
type Scoped<F> = F extends (acct: string, ...rest: infer A) => infer R ? (...args: A) => R : never;

export interface MlsNative {
  createIdentity: Scoped<DesktopMlsModule["createIdentity"]>;
  getStoredIdentity: Scoped<DesktopMlsModule["getStoredIdentity"]>;
  generateKeyPackages: Scoped<DesktopMlsModule["generateKeyPackages"]>;
  safetyNumber(localKeys: string[], remoteKeys: string[]): Promise<NativeSafetyNumber>;
  createGroup: Scoped<DesktopMlsModule["createGroup"]>;
  addMembers: Scoped<DesktopMlsModule["addMembers"]>;
  removeMembers: Scoped<DesktopMlsModule["removeMembers"]>;
  joinGroup: Scoped<DesktopMlsModule["joinGroup"]>;
  deleteGroup: Scoped<DesktopMlsModule["deleteGroup"]>;
  hasGroup?: (groupId: string) => Promise<boolean>;
  groupEpoch?: (groupId: string) => Promise<number>;
  encryptMessage: Scoped<DesktopMlsModule["encryptMessage"]>;
  processIncoming: Scoped<DesktopMlsModule["processIncoming"]>;
  processIncomingBatch?: (groupIds: string[], messages: string[]) => Promise<NativeIncomingItem[]>;
  claimLegacyKeystore(): Promise<boolean>;
  deleteKeystoreNamespace(): Promise<boolean>;
}

export function activeKeystoreToken(): string {
  return keystoreNamespaceToken(activeAccountNamespace());
}

export function getMlsNative(account?: SignedInAccount): MlsNative | null {
  const mls = desktopMlsModule();
  if (!mls) return null;
  const t = account
    ? () => {
        account.check();
        return account.keystoreToken;
      }
    : activeKeystoreToken;
  const native: MlsNative = {
    createIdentity: (deviceId): Promise<NativeIdentity> => mls.createIdentity(t(), deviceId),
    getStoredIdentity: (): Promise<NativeStoredIdentity | null> => mls.getStoredIdentity(t()),
    generateKeyPackages: (deviceId, key, suite, count, lastResort): Promise<NativeKeyPackage[]> =>
      mls.generateKeyPackages(t(), deviceId, key, suite, count, lastResort),
    safetyNumber: (localKeys, remoteKeys) => mls.safetyNumber(localKeys, remoteKeys),
    createGroup: (deviceId, key, suite, groupId): Promise<NativeGroupCreate> =>
      mls.createGroup(t(), deviceId, key, suite, groupId),
    addMembers: (key, suite, groupId, keyPackages): Promise<NativeAddMembers> =>
      mls.addMembers(t(), key, suite, groupId, keyPackages),
    removeMembers: (key, suite, groupId, deviceIds): Promise<NativeRemoveMembers> =>
      mls.removeMembers(t(), key, suite, groupId, deviceIds),
    joinGroup: (welcome, expectedKey): Promise<NativeJoinGroup> => mls.joinGroup(t(), welcome, expectedKey),
    deleteGroup: (groupId) => mls.deleteGroup(t(), groupId),
    encryptMessage: (key, suite, groupId, plaintext): Promise<NativeEncryptMessage> =>
      mls.encryptMessage(t(), key, suite, groupId, plaintext),
    processIncoming: (groupId, message): Promise<NativeProcessIncoming> => mls.processIncoming(t(), groupId, message),
    claimLegacyKeystore: () => mls.claimLegacyKeystore(t()),
    deleteKeystoreNamespace: () => mls.deleteKeystoreNamespace(t()),
  };
  const { hasGroup, groupEpoch } = mls;
  if (hasGroup && groupEpoch) {
    native.hasGroup = (groupId) => hasGroup(t(), groupId);
    native.groupEpoch = (groupId) => groupEpoch(t(), groupId);
  }
  const { processIncomingBatch } = mls;
  if (processIncomingBatch) native.processIncomingBatch = (groupIds, messages) => processIncomingBatch(t(), groupIds, messages);
  return native;
}
