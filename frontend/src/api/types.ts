// The records of the instance's HTTP API (version 1) as they travel: JSON
// with snake_case keys, bytes as standard base64 texts, ids of users,
// conversations and requests as numbers, device, media and file ids as texts,
// times as milliseconds since the Unix epoch.

export interface Session {
  token: string;
  user_id: number;
  username: string;
  expires_at: number;
}

export interface User {
  user_id: number;
  username: string;
}

// One signed-in session of the account, as GET /api/sessions lists it.
export interface SessionInfo {
  id: number;
  created_at: number;
  last_used_at: number;
  device_id: string | null;
  device_name: string | null;
  current: boolean;
}

export interface Me {
  user_id: number;
  username: string;
  created_at: number;
  device_id: string | null;
}

export interface Device {
  device_id: string;
  user_id: number;
  name: string;
  created_at: number;
  last_seen_at: number;
  current: boolean;
  key_packages: number;
  last_resort: boolean;
}

export interface KeyPackageCount {
  device_id: string;
  remaining: number;
  last_resort: boolean;
}

export interface ClaimedKeyPackage {
  user_id: number;
  device_id: string;
  key_package: string;
  last_resort: boolean;
  remaining: number;
}

export interface KeyPackageClaim {
  key_packages: ClaimedKeyPackage[];
  missing: string[];
}

export type RequestKind = "add" | "readd" | "remove";

export interface GroupRequest {
  request_id: number;
  kind: RequestKind;
  user_id: number;
  device_id: string;
  created_at: number;
}

export interface LeaseHolder {
  device_id: string;
  epoch: number;
  expires_at: number;
}

export interface Conversation {
  conversation_id: number;
  group_id: string;
  title: string;
  epoch: number;
  created_by: number;
  created_at: number;
  members: User[];
  devices: Array<{ device_id: string; user_id: number }>;
  in_group: boolean;
  pending: GroupRequest[];
  lease: LeaseHolder | null;
}

export interface Lease {
  conversation_id: number;
  device_id: string;
  epoch: number;
  expires_at: number;
  pending: GroupRequest[];
}

export interface CommitPost {
  commit: string | null;
  welcome?: string;
  added_device_ids?: string[];
  removed_device_ids?: string[];
}

export interface Accepted {
  epoch: number;
  message_id: number | null;
}

export type EntryKind = "welcome" | "commit" | "application" | "requests" | "removed";

export interface InboxEntry {
  seq: number;
  message_id: number | null;
  kind: EntryKind;
  conversation_id: number;
  epoch: number;
  message: string | null;
  sender_user_id: number | null;
  sender_device_id: string | null;
  created_at: number;
}

export interface InboxPage {
  entries: InboxEntry[];
  cursor: number;
  more: boolean;
}

export interface VaultFile {
  id: string;
  name: string;
  byte_size: number;
  mime_type: string;
  url: string;
  created_at: number;
}

// `instance_id`: random, made once with the instance's data; a new one means
// the data this device knew of is gone (an instance of an earlier version
// does not send it).
export interface Health {
  status: string;
  version: string;
  instance_id?: string;
}

export interface InstanceInfo {
  name: string;
  version: string;
  api: number;
  registration: "open" | "invite";
  max_upload_bytes: number;
  lease_ms: number;
  signed_url_seconds: number;
}
