// What the chat logic needs from its surroundings, as interfaces: the MLS
// operations of the signed-in account (the page's MLS layer puts the
// account's keystore token in front of each), and a few page services.
// The engine is built from these, so tests can put fakes in their place.
import type { NativeAddMembers, NativeEncryptMessage, NativeIdentity, NativeIncomingItem, NativeJoinGroup, NativeKeyPackage, NativeProcessIncoming, NativeRemoveMembers, NativeSafetyNumber, NativeStoredIdentity } from "../host/records";

export interface ChatMls {
  createIdentity(deviceId: string): Promise<NativeIdentity>;
  getStoredIdentity(): Promise<NativeStoredIdentity | null>;
  generateKeyPackages(deviceId: string, key: string, suite: number, count: number, lastResort: boolean): Promise<NativeKeyPackage[]>;
  safetyNumber(localKeys: string[], remoteKeys: string[]): Promise<NativeSafetyNumber>;
  createGroup(deviceId: string, key: string, suite: number, groupId: string): Promise<{ groupId: string }>;
  addMembers(key: string, suite: number, groupId: string, keyPackages: string[]): Promise<NativeAddMembers>;
  removeMembers(key: string, suite: number, groupId: string, deviceIds: string[]): Promise<NativeRemoveMembers>;
  joinGroup(welcome: string, expectedKey: string): Promise<NativeJoinGroup>;
  deleteGroup(groupId: string): Promise<boolean>;
  hasGroup?: (groupId: string) => Promise<boolean>;
  groupEpoch?: (groupId: string) => Promise<number>;
  encryptMessage(key: string, suite: number, groupId: string, plaintext: string): Promise<NativeEncryptMessage>;
  processIncoming(groupId: string, message: string): Promise<NativeProcessIncoming>;
  // Messages in order, one agent run (hosts that have it).
  processIncomingBatch?: (groupIds: string[], messages: string[]) => Promise<NativeIncomingItem[]>;
}

// This device as the instance and the agent know it.
export interface DeviceKeys {
  deviceId: string;
  credential: string;
  signaturePublicKey: string;
  ciphersuite: number;
}

export type LogLevel = "info" | "warn" | "error";
export type Log = (level: LogLevel, message: string, fields?: Record<string, unknown>) => void;
