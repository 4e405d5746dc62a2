// The records the host's MLS methods answer with (byte fields are standard
// base64 texts).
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
}
