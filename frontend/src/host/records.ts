// The records the host's bound methods return, with the JSON keys the host
// writes. Byte fields are standard base64 texts.

export interface SidecarStatus {
  available: boolean;
  path: string;
  crate: string;
  protocol: number;
  ops: string[] | null;
  error: string;
}

export interface OllamaStatus {
  running: boolean;
  models: string[] | null;
  error: string;
}

export interface EncryptedMediaPick {
  canceled: boolean;
  mediaId: string;
  url: string;
  key: string;
  mime: string;
  name: string;
  size: number;
  alg: number;
  chunkSize: number;
  width: number;
  height: number;
  previewToken: string;
}

export interface DecryptedMediaResult {
  token: string;
  plaintextSize: number;
}

export interface SaveMediaResult {
  canceled: boolean;
  path: string;
}

export interface SaveDownloadEntry {
  url: string;
  name: string;
}

export interface SaveDownloadResult {
  canceled: boolean;
  paths: string[] | null;
}

export interface PageFetch {
  url: string;
  status: number;
  contentType: string;
  html: string;
  truncated: boolean;
  frameable: boolean;
}

export interface UpdateInfo {
  configured: boolean;
  available: boolean;
  version: string;
  current: string;
  notesUrl: string;
}

export interface YouTubeOAuthResult {
  accessToken: string;
  scope: string;
}

export interface NativeIdentity {
  credential: string;
  signaturePublicKey: string;
  ciphersuite: number;
}

export interface NativeStoredIdentity extends NativeIdentity {
  deviceId: string;
}

export interface NativeKeyPackage {
  keyPackageRef: string;
  keyPackage: string;
  isLastResort: boolean;
}

export interface NativeSafetyNumber {
  digits: string;
  qrPayload: string;
}

export interface NativeGroupCreate {
  groupId: string;
}

export interface NativeAddMembers {
  commit: string;
  welcome: string;
  epoch: number;
}

export interface NativeRemoveMembers {
  commit: string;
  epoch: number;
  removedDeviceIds: string[];
}

export interface NativeJoinGroup {
  groupId: string;
  epoch: number;
  leafSignaturePublicKey: string;
}

export interface NativeEncryptMessage {
  ciphertext: string;
  epoch: number;
}

export interface NativeProcessIncoming {
  kind: string;
  plaintext?: string;
  epoch: number;
  // The device id in the sender's MLS credential (hosts of earlier builds
  // leave it out).
  sender?: string;
}

// One message of a batch: its result as processIncoming gives it, or why it
// was not processed (the text processIncoming would have thrown).
export type NativeIncomingItem = ({ ok: true } & NativeProcessIncoming) | { ok: false; error: string };
