// The instance's routes, one method each, with the records they carry.
import { Http, type HttpOptions } from "./http";
import type {
  Accepted,
  ClaimedKeyPackage,
  CommitPost,
  Conversation,
  Device,
  Health,
  InboxPage,
  InstanceInfo,
  KeyPackageClaim,
  KeyPackageCount,
  Lease,
  Me,
  Session,
  SessionInfo,
  User,
  VaultFile,
} from "./types";

export type { ClaimedKeyPackage };

const id = (value: number | string) => encodeURIComponent(String(value));

export class InstanceApi {
  readonly http: Http;
  constructor(options: HttpOptions | Http) {
    this.http = options instanceof Http ? options : new Http(options);
  }

  // --- service
  health(): Promise<Health> {
    return this.http.request("/api/health", { auth: false });
  }
  info(): Promise<InstanceInfo> {
    return this.http.request("/api/info", { auth: false });
  }

  // --- accounts
  register(username: string, password: string, inviteCode?: string): Promise<Session> {
    const body: Record<string, string> = { username, password };
    if (inviteCode) body.invite_code = inviteCode;
    return this.http.request("/api/accounts", { method: "POST", body, auth: false });
  }
  signIn(username: string, password: string): Promise<Session> {
    return this.http.request("/api/sessions", { method: "POST", body: { username, password }, auth: false });
  }
  signOut(): Promise<void> {
    return this.http.request("/api/sessions/current", { method: "DELETE" });
  }
  sessions(): Promise<{ sessions: SessionInfo[] }> {
    return this.http.request("/api/sessions");
  }
  // Every session of the account but this one ends (their devices stay).
  endOtherSessions(): Promise<void> {
    return this.http.request("/api/sessions", { method: "DELETE" });
  }
  endSession(sessionId: number): Promise<void> {
    return this.http.request("/api/sessions/" + id(sessionId), { method: "DELETE" });
  }
  me(): Promise<Me> {
    return this.http.request("/api/me");
  }
  // A wrong password is 403 {"error": "wrong password"}.
  changePassword(currentPassword: string, newPassword: string): Promise<void> {
    return this.http.request("/api/me/password", {
      method: "POST",
      body: { current_password: currentPassword, new_password: newPassword },
      checksPassword: true,
    });
  }
  deleteAccount(password: string): Promise<void> {
    return this.http.request("/api/me", { method: "DELETE", body: { password }, checksPassword: true });
  }
  findUser(name: string): Promise<User> {
    return this.http.request("/api/users?name=" + encodeURIComponent(name));
  }
  user(userId: number): Promise<User> {
    return this.http.request("/api/users/" + id(userId));
  }

  // --- devices and key packages
  registerDevice(name: string, deviceId?: string): Promise<Device> {
    const body: Record<string, string> = { name };
    if (deviceId) body.device_id = deviceId;
    return this.http.request("/api/devices", { method: "POST", body });
  }
  // `replace` asks the instance to drop this device's older normal packages
  // (an instance that does not know the key ignores it).
  publishKeyPackages(keyPackages: string[], lastResort?: string, replace = false): Promise<KeyPackageCount> {
    const body: Record<string, unknown> = { key_packages: keyPackages };
    if (lastResort) body.last_resort = lastResort;
    if (replace) body.replace = true;
    return this.http.request("/api/devices/current/key-packages", { method: "POST", body });
  }
  keyPackageCount(): Promise<KeyPackageCount> {
    return this.http.request("/api/devices/current/key-packages");
  }
  claimKeyPackages(ids: { userIds?: number[]; deviceIds?: string[] }): Promise<KeyPackageClaim> {
    const body: Record<string, unknown> = {};
    if (ids.userIds?.length) body.user_ids = ids.userIds;
    if (ids.deviceIds?.length) body.device_ids = ids.deviceIds;
    return this.http.request("/api/key-packages/claim", { method: "POST", body });
  }

  // --- conversations
  createConversation(groupId: string, memberUserIds: number[], title?: string): Promise<Conversation> {
    const body: Record<string, unknown> = { group_id: groupId, member_user_ids: memberUserIds };
    if (title) body.title = title;
    return this.http.request("/api/conversations", { method: "POST", body });
  }
  conversations(): Promise<{ conversations: Conversation[] }> {
    return this.http.request("/api/conversations");
  }
  conversation(cid: number): Promise<Conversation> {
    return this.http.request("/api/conversations/" + id(cid));
  }
  addMembers(cid: number, userIds: number[]): Promise<Conversation> {
    return this.http.request("/api/conversations/" + id(cid) + "/members", { method: "POST", body: { user_ids: userIds } });
  }
  // Undefined when the caller removed itself.
  removeMember(cid: number, userId: number): Promise<Conversation | undefined> {
    return this.http.request("/api/conversations/" + id(cid) + "/members/" + id(userId), { method: "DELETE" });
  }
  leave(cid: number): Promise<void> {
    return this.http.request("/api/conversations/" + id(cid) + "/leave", { method: "POST" });
  }
  readd(cid: number): Promise<unknown> {
    return this.http.request("/api/conversations/" + id(cid) + "/readd", { method: "POST" });
  }
  takeLease(cid: number, epoch: number): Promise<Lease> {
    return this.http.request("/api/conversations/" + id(cid) + "/lease", { method: "POST", body: { epoch } });
  }
  releaseLease(cid: number): Promise<void> {
    return this.http.request("/api/conversations/" + id(cid) + "/lease", { method: "DELETE" });
  }
  postCommit(cid: number, commit: CommitPost): Promise<Accepted> {
    return this.http.request("/api/conversations/" + id(cid) + "/commits", { method: "POST", body: commit });
  }
  postMessage(cid: number, message: string): Promise<{ message_id: number; epoch: number }> {
    return this.http.request("/api/conversations/" + id(cid) + "/messages", { method: "POST", body: { message } });
  }

  // --- inbox
  inbox(after: number, limit = 200): Promise<InboxPage> {
    return this.http.request("/api/inbox?after=" + after + "&limit=" + limit);
  }

  // --- the file vault
  files(): Promise<{ files: VaultFile[] }> {
    return this.http.request("/api/files");
  }
  deleteFile(fileId: string): Promise<void> {
    return this.http.request("/api/files/" + id(fileId), { method: "DELETE" });
  }
}
