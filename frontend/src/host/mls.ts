// The host's MLS methods as one module. Every operation first brings the
// host's instance in step (the keystore it uses belongs to that instance),
// then calls its bound method with the arguments unchanged; what the
// arguments and results mean is the host's business.
import { callHost, hostWith, type BoundApp } from "./globals";
import { instanceStep } from "./instance";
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
} from "./records";

export interface DesktopMlsModule {
  createIdentity(acct: string, deviceId: string): Promise<NativeIdentity>;
  getStoredIdentity(acct: string): Promise<NativeStoredIdentity | null>;
  generateKeyPackages(
    acct: string,
    deviceId: string,
    signaturePublicKey: string,
    ciphersuite: number,
    count: number,
    lastResort: boolean,
  ): Promise<NativeKeyPackage[]>;
  safetyNumber(localKeys: string[], remoteKeys: string[]): Promise<NativeSafetyNumber>;
  createGroup(
    acct: string,
    deviceId: string,
    signaturePublicKey: string,
    ciphersuite: number,
    groupId: string,
  ): Promise<NativeGroupCreate>;
  addMembers(
    acct: string,
    signaturePublicKey: string,
    ciphersuite: number,
    groupId: string,
    keyPackages: string[],
  ): Promise<NativeAddMembers>;
  removeMembers(
    acct: string,
    signaturePublicKey: string,
    ciphersuite: number,
    groupId: string,
    memberDeviceIds: string[],
  ): Promise<NativeRemoveMembers>;
  joinGroup(acct: string, welcome: string, expectedSignaturePublicKey: string): Promise<NativeJoinGroup>;
  deleteGroup(acct: string, groupId: string): Promise<boolean>;
  // Offered only by hosts that have both group queries.
  hasGroup?(acct: string, groupId: string): Promise<boolean>;
  groupEpoch?(acct: string, groupId: string): Promise<number>;
  encryptMessage(
    acct: string,
    signaturePublicKey: string,
    ciphersuite: number,
    groupId: string,
    plaintext: string,
  ): Promise<NativeEncryptMessage>;
  processIncoming(acct: string, groupId: string, message: string): Promise<NativeProcessIncoming>;
  // Offered only by hosts that have it: messages of the account's groups in
  // order (groupIds[i] is the group of messages[i]), one item per message.
  processIncomingBatch?(acct: string, groupIds: string[], messages: string[]): Promise<NativeIncomingItem[]>;
  claimLegacyKeystore(acct: string): Promise<boolean>;
  deleteKeystoreNamespace(acct: string): Promise<boolean>;
}

type Operation = (...args: never[]) => Promise<unknown>;

const OPERATIONS: ReadonlyArray<readonly [keyof DesktopMlsModule, string]> = [
  ["createIdentity", "MlsCreateIdentity"],
  ["getStoredIdentity", "MlsGetStoredIdentity"],
  ["generateKeyPackages", "MlsGenerateKeyPackages"],
  ["safetyNumber", "MlsSafetyNumber"],
  ["createGroup", "MlsCreateGroup"],
  ["addMembers", "MlsAddMembers"],
  ["removeMembers", "MlsRemoveMembers"],
  ["joinGroup", "MlsJoinGroup"],
  ["deleteGroup", "MlsDeleteGroup"],
  ["encryptMessage", "MlsEncryptMessage"],
  ["processIncoming", "MlsProcessIncoming"],
  ["claimLegacyKeystore", "MlsClaimLegacyKeystore"],
  ["deleteKeystoreNamespace", "MlsDeleteKeystoreNamespace"],
];

function operation(app: BoundApp, method: string): Operation {
  return async (...args: unknown[]) => {
    await instanceStep(app);
    return callHost(app, method, ...args);
  };
}

function build(app: BoundApp): DesktopMlsModule {
  const module: Record<string, Operation> = {};
  for (const [name, method] of OPERATIONS) module[name] = operation(app, method);
  if (typeof app.MlsHasGroup === "function" && typeof app.MlsGroupEpoch === "function") {
    module.hasGroup = operation(app, "MlsHasGroup");
    module.groupEpoch = operation(app, "MlsGroupEpoch");
  }
  if (typeof app.MlsProcessIncomingBatch === "function") module.processIncomingBatch = operation(app, "MlsProcessIncomingBatch");
  return module as unknown as DesktopMlsModule;
}

let built: { app: BoundApp; module: DesktopMlsModule } | null = null;

// Null unless the host has MLS (identity creation and the legacy claim both
// exist); built once per host object and reused.
export function desktopMlsModule(): DesktopMlsModule | null {
  const app = hostWith("MlsCreateIdentity", "MlsClaimLegacyKeystore");
  if (!app) return null;
  if (built?.app !== app) built = { app, module: build(app) };
  return built.module;
}
