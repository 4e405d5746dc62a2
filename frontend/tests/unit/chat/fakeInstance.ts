// An in-memory instance with the delivery rules of the real one (see
// src/instance/API.md): the commit lease, epochs checked on commits and
// messages, pending add/readd/remove requests settled by commits, inboxes in
// order with per-device cursors, and a socket per client that replays from
// the client's cursor. It can go offline, and it can accept a message and
// then lose the answer, for the failure paths.
import { ApiError, UnreachableError } from "../../../src/api/http";
import type { InstanceApi } from "../../../src/api/instance";
import type { InboxSocketOptions } from "../../../src/api/socket";
import type {
  CommitPost,
  Conversation,
  EntryKind,
  GroupRequest,
  InboxEntry,
  RequestKind,
  User,
} from "../../../src/api/types";
import type { SocketPort } from "../../../src/chat/engine";
import { keyPackageFacts, type KeyPackageFacts } from "./keyPackageFacts";

interface Account {
  id: number;
  name: string;
  password: string;
}

interface DeviceRec {
  id: string;
  userId: number;
  token: string;
  kps: string[];
  lastResort: string | null;
}

interface Conv {
  cid: number;
  gid: string;
  title: string;
  epoch: number;
  createdBy: number;
  createdAt: number;
  members: number[];
  inGroup: Set<string>;
  pending: GroupRequest[];
  lease: { deviceId: string; epoch: number; expiresAt: number } | null;
  // Devices waiting for their Welcome after a readd: nothing is delivered to them.
  held: Set<string>;
}

const fail = (status: number, error: string, extra: Record<string, unknown> = {}): never => {
  throw new ApiError(status, error, { error, ...extra });
};

const randomId = () => Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");

export class FakeInstance {
  offline = false;
  // Random, made with the instance's data (GET /api/health).
  instanceId = randomId();
  clock = 1_000_000;
  leaseMs = 30_000;
  // Devices whose leases run out at once.
  readonly expiredLeases = new Set<string>();
  readonly accounts: Account[] = [];
  readonly sessions = new Map<string, { userId: number; deviceId: string | null }>();
  readonly devices = new Map<string, DeviceRec>();
  readonly convs = new Map<number, Conv>();
  readonly inboxes = new Map<string, InboxEntry[]>();
  private seq = 0;
  private ids = { user: 0, conv: 0, msg: 0, req: 0, dev: 0, tok: 0 };

  // The instance's data is gone (a wipe, or a new instance at the same
  // address): accounts, sessions, devices, conversations and inboxes, with a
  // new instance id; numbering starts again.
  wipe(): void {
    for (const s of this.sockets) s.drop();
    this.accounts.length = 0;
    this.sessions.clear();
    this.devices.clear();
    this.convs.clear();
    this.inboxes.clear();
    this.seq = 0;
    this.ids = { user: 0, conv: 0, msg: 0, req: 0, dev: 0, tok: 0 };
    this.instanceId = randomId();
  }
  private readonly sockets = new Set<FakeSocket>();
  // A lease held by another device is let go after this many messages were refused for it.
  leaseGivesWayAfter = 0;
  // Key packages' lifetimes are in seconds of real time.
  keyPackageClock = () => Math.floor(Date.now() / 1000);
  private readonly packageFacts = new Map<string, KeyPackageFacts>();
  // Messages accepted whose answer is then lost, once each.
  loseNextAnswer = 0;
  // Failures put in front of (phase "before") or after (the instance acted,
  // the answer is lost) a route, by the name of its client method.
  fault: ((route: string, phase: "before" | "after", token: string | null) => Error | null) | null = null;
  private readonly planned: Array<{ route: string; phase: "before" | "after"; error: () => Error; times: number }> = [];

  // The next `times` calls of the route fail that way.
  failNext(route: string, phase: "before" | "after", error: () => Error, times = 1): void {
    this.planned.push({ route, phase, error, times });
  }

  private injected(route: string, phase: "before" | "after", token: string | null): void {
    const plan = this.planned.find((p) => p.route === route && p.phase === phase && p.times > 0);
    if (plan) {
      plan.times--;
      throw plan.error();
    }
    const error = this.fault?.(route, phase, token);
    if (error) throw error;
  }
  activity = 0;
  // Every message accepted, with the devices it went to.
  readonly accepted: Array<{ cid: number; messageId: number; message: string; sender: string; recipients: string[] }> = [];

  now(): number {
    return this.clock;
  }

  private timers: Array<{ at: number; fire: () => void }> = [];

  // A pause of the clients measured on this instance's clock: it ends when
  // a test moves the clock past it (advance).
  timer(ms: number): Promise<void> {
    return new Promise((resolve) => {
      this.timers.push({ at: this.clock + ms, fire: resolve });
    });
  }

  // Moves the clock on, ending the pauses that are over, earliest first.
  advance(ms: number): void {
    this.clock += ms;
    const due = this.timers.filter((t) => t.at <= this.clock).sort((a, b) => a.at - b.at);
    this.timers = this.timers.filter((t) => t.at > this.clock);
    for (const t of due) t.fire();
  }

  private session(token: string | null) {
    if (this.offline) throw new UnreachableError("The instance cannot be reached (offline).");
    const s = token ? this.sessions.get(token) : undefined;
    if (!s) return fail(401, "not signed in");
    return s;
  }

  private deviceOf(token: string | null): DeviceRec {
    const s = this.session(token);
    if (!s.deviceId) return fail(400, "register a device first");
    return this.devices.get(s.deviceId) as DeviceRec;
  }

  private conv(cid: number, userId: number): Conv {
    const c = this.convs.get(cid);
    if (!c || !c.members.includes(userId)) return fail(404, "no such conversation");
    return c;
  }

  private user(id: number): User {
    const a = this.accounts.find((x) => x.id === id) as Account;
    return { user_id: a.id, username: a.name };
  }

  view(c: Conv, deviceId: string | null): Conversation {
    return {
      conversation_id: c.cid,
      group_id: c.gid,
      title: c.title,
      epoch: c.epoch,
      created_by: c.createdBy,
      created_at: c.createdAt,
      members: c.members.map((m) => this.user(m)),
      devices: [...c.inGroup].map((d) => ({ device_id: d, user_id: (this.devices.get(d) as DeviceRec).userId })),
      in_group: deviceId !== null && c.inGroup.has(deviceId),
      pending: c.pending.map((r) => ({ ...r })),
      lease: c.lease && c.lease.expiresAt > this.clock ? { device_id: c.lease.deviceId, epoch: c.lease.epoch, expires_at: c.lease.expiresAt } : null,
    };
  }

  private deliver(deviceId: string, kind: EntryKind, c: Conv, extra: Partial<InboxEntry> = {}): void {
    const entry: InboxEntry = {
      seq: ++this.seq,
      message_id: null,
      kind,
      conversation_id: c.cid,
      epoch: c.epoch,
      message: null,
      sender_user_id: null,
      sender_device_id: null,
      created_at: this.clock,
      ...extra,
    };
    const box = this.inboxes.get(deviceId) ?? [];
    box.push(entry);
    this.inboxes.set(deviceId, box);
    this.activity++;
    for (const s of this.sockets) s.offer(deviceId, entry);
  }

  private request(c: Conv, kind: RequestKind, deviceId: string): void {
    const existing = c.pending.find((r) => r.device_id === deviceId);
    if (existing) {
      if (kind === "remove") existing.kind = "remove";
      return;
    }
    const userId = (this.devices.get(deviceId) as DeviceRec).userId;
    c.pending.push({ request_id: ++this.ids.req, kind, user_id: userId, device_id: deviceId, created_at: this.clock });
  }

  // `byUser`: who removed a member (the member itself for a leave), named as
  // the entries' sender.
  private announceRequests(c: Conv, except: string | null, byUser: number | null = null): void {
    for (const d of c.inGroup) if (d !== except && !c.held.has(d)) this.deliver(d, "requests", c, { sender_user_id: byUser });
  }

  // ---- what a test does around the clients

  setOffline(offline: boolean): void {
    this.offline = offline;
    for (const s of this.sockets) offline ? s.drop() : s.reconnect();
  }

  // A message that was never an MLS message, "from" a member.
  forgeMessage(cid: number, fromDevice: string, message: string): void {
    const c = this.convs.get(cid) as Conv;
    const from = this.devices.get(fromDevice) as DeviceRec;
    const id = ++this.ids.msg;
    for (const d of c.inGroup) {
      if (d !== fromDevice && !c.held.has(d)) {
        this.deliver(d, "application", c, { message_id: id, message, sender_user_id: from.userId, sender_device_id: fromDevice });
      }
    }
  }

  // Sends an entry this device already has once more, as a faulty instance might.
  redeliver(deviceId: string, seqOfCopy: number): void {
    const original = (this.inboxes.get(deviceId) ?? []).find((e) => e.seq === seqOfCopy) as InboxEntry;
    const c = this.convs.get(original.conversation_id) as Conv;
    // A copy under a new number of its own.
    const { seq: _seq, ...copy } = original;
    this.deliver(deviceId, original.kind, c, { ...copy, epoch: original.epoch });
  }

  socketFactory = (options: InboxSocketOptions): SocketPort => {
    const s = new FakeSocket(this, options);
    this.sockets.add(s);
    return s;
  };

  // ---- the API, as one client (its token) sees it

  api(token: () => string | null): InstanceApi {
    const self = this;
    const t = () => token();
    const api = {
      async health() {
        if (self.offline) throw new UnreachableError("offline");
        return { status: "ok", version: "1.0.2", instance_id: self.instanceId };
      },
      async info() {
        return { name: "fake", version: "1.0.2", api: 1, registration: "open", max_upload_bytes: 1 << 20, lease_ms: self.leaseMs, signed_url_seconds: 3600 };
      },
      async register(username: string, password: string) {
        if (self.offline) throw new UnreachableError("offline");
        if (self.accounts.some((a) => a.name.toLowerCase() === username.toLowerCase())) fail(400, "user name taken");
        const a = { id: ++self.ids.user, name: username, password };
        self.accounts.push(a);
        return api.signIn(username, password);
      },
      async signIn(username: string, password: string) {
        if (self.offline) throw new UnreachableError("offline");
        const a = self.accounts.find((x) => x.name.toLowerCase() === username.toLowerCase());
        if (!a || a.password !== password) fail(401, "wrong user name or password");
        const tok = "tok" + ++self.ids.tok;
        self.sessions.set(tok, { userId: (a as Account).id, deviceId: null });
        return { token: tok, user_id: (a as Account).id, username: (a as Account).name, expires_at: self.clock + 1e9 };
      },
      async signOut() {
        const s = self.session(t());
        if (s.deviceId) self.removeDevice(s.deviceId);
        self.sessions.delete(t() as string);
      },
      async me() {
        const s = self.session(t());
        const a = self.accounts.find((x) => x.id === s.userId) as Account;
        return { user_id: a.id, username: a.name, created_at: 0, device_id: s.deviceId };
      },
      async findUser(name: string) {
        self.session(t());
        const a = self.accounts.find((x) => x.name.toLowerCase() === name.toLowerCase());
        if (!a) fail(404, "no such user");
        return self.user((a as Account).id);
      },
      async registerDevice(name: string) {
        const s = self.session(t());
        if (s.deviceId) return self.deviceView(s.deviceId, true);
        const id = "d" + (++self.ids.dev).toString(16).padStart(4, "0");
        self.devices.set(id, { id, userId: s.userId, token: t() as string, kps: [], lastResort: null });
        s.deviceId = id;
        void name;
        return self.deviceView(id, true);
      },
      // As the real instance: every item is one key package of this device
      // (the last-resort one alone carries the extension); `replace` drops
      // the device's unclaimed normal packages, and packages with another
      // leaf signature key than the new ones are dropped too (the device has
      // a new identity; Welcomes to the old one could never be joined).
      async publishKeyPackages(list: string[], lastResort?: string, replace?: boolean) {
        const d = self.deviceOf(t());
        const facts = (kp: string, last: boolean) => {
          const f = keyPackageFacts(kp);
          if (!f || f.identity !== d.id || f.lastResort !== last) return fail(400, "bad key package");
          self.packageFacts.set(kp, f);
          return f;
        };
        const made = list.map((kp) => facts(kp, false));
        if (lastResort) made.push(facts(lastResort, true));
        if (d.kps.length + list.length - (replace ? d.kps.length : 0) > 200) fail(400, "too many key packages");
        const key = made[0]?.signatureKey;
        const sameKey = (kp: string) => key === undefined || self.packageFacts.get(kp)?.signatureKey === key;
        // Packages of another identity, and those whose lifetime has ended, go.
        d.kps = replace ? [] : d.kps.filter((kp) => sameKey(kp) && self.live(kp));
        if (d.lastResort && (!sameKey(d.lastResort) || !self.live(d.lastResort))) d.lastResort = null;
        d.kps.push(...list);
        if (lastResort) d.lastResort = lastResort;
        return self.packageCount(d);
      },
      async keyPackageCount() {
        return self.packageCount(self.deviceOf(t()));
      },
      // One package per device; a package whose lifetime has ended is never
      // handed out (and goes).
      async claimKeyPackages(ids: { userIds?: number[]; deviceIds?: string[] }) {
        const s = self.session(t());
        const wanted = new Set<string>(ids.deviceIds ?? []);
        for (const uid of ids.userIds ?? []) for (const d of self.devices.values()) if (d.userId === uid && d.id !== s.deviceId) wanted.add(d.id);
        const key_packages = [];
        const missing = [];
        for (const id of wanted) {
          const d = self.devices.get(id);
          if (!d) continue;
          d.kps = d.kps.filter((kp) => self.live(kp));
          const kp = d.kps.shift() ?? (d.lastResort && self.live(d.lastResort) ? d.lastResort : null);
          if (!kp) missing.push(id);
          else key_packages.push({ user_id: d.userId, device_id: id, key_package: kp, last_resort: kp === d.lastResort, remaining: d.kps.length });
        }
        return { key_packages, missing };
      },
      async createConversation(groupId: string, memberUserIds: number[], title?: string) {
        const d = self.deviceOf(t());
        const c: Conv = {
          cid: ++self.ids.conv,
          gid: groupId,
          title: title ?? "",
          epoch: 0,
          createdBy: d.userId,
          createdAt: self.clock,
          members: [d.userId, ...memberUserIds.filter((u) => u !== d.userId)],
          inGroup: new Set([d.id]),
          pending: [],
          lease: null,
          held: new Set(),
        };
        self.convs.set(c.cid, c);
        for (const other of self.devices.values()) if (c.members.includes(other.userId) && other.id !== d.id) self.request(c, "add", other.id);
        return self.view(c, d.id);
      },
      async conversations() {
        const s = self.session(t());
        const list = [...self.convs.values()].filter((c) => c.members.includes(s.userId)).reverse();
        return { conversations: list.map((c) => self.view(c, s.deviceId)) };
      },
      async conversation(cid: number) {
        const s = self.session(t());
        return self.view(self.conv(cid, s.userId), s.deviceId);
      },
      async addMembers(cid: number, userIds: number[]) {
        const s = self.session(t());
        const c = self.conv(cid, s.userId);
        for (const u of userIds) {
          if (c.members.includes(u)) continue;
          c.members.push(u);
          for (const d of self.devices.values()) if (d.userId === u) self.request(c, "add", d.id);
        }
        self.announceRequests(c, s.deviceId);
        return self.view(c, s.deviceId);
      },
      async removeMember(cid: number, userId: number) {
        const s = self.session(t());
        const c = self.conv(cid, s.userId);
        self.dropMember(c, userId, s.deviceId, s.userId);
        return userId === s.userId ? undefined : self.view(c, s.deviceId);
      },
      async leave(cid: number) {
        const s = self.session(t());
        self.dropMember(self.conv(cid, s.userId), s.userId, s.deviceId, s.userId);
      },
      async readd(cid: number) {
        const d = self.deviceOf(t());
        const c = self.conv(cid, d.userId);
        const kind = c.inGroup.has(d.id) ? "readd" : "add";
        if (kind === "readd") c.held.add(d.id);
        self.request(c, kind, d.id);
        self.announceRequests(c, d.id);
        return c.pending.find((r) => r.device_id === d.id);
      },
      async takeLease(cid: number, epoch: number) {
        const d = self.deviceOf(t());
        const c = self.conv(cid, d.userId);
        if (!c.inGroup.has(d.id)) fail(403, "not in the group");
        if (epoch !== c.epoch) fail(409, "epoch is not current", { epoch: c.epoch });
        if (c.lease && c.lease.deviceId !== d.id && c.lease.expiresAt > self.clock) fail(423, "lease held", { retry_after_ms: c.lease.expiresAt - self.clock });
        c.lease = { deviceId: d.id, epoch, expiresAt: self.clock + (self.expiredLeases.has(d.id) ? 0 : self.leaseMs) };
        return { conversation_id: cid, device_id: d.id, epoch, expires_at: c.lease.expiresAt, pending: c.pending.map((r) => ({ ...r })) };
      },
      async releaseLease(cid: number) {
        const d = self.deviceOf(t());
        const c = self.conv(cid, d.userId);
        if (c.lease?.deviceId === d.id) c.lease = null;
      },
      async postCommit(cid: number, body: CommitPost) {
        const d = self.deviceOf(t());
        const c = self.conv(cid, d.userId);
        if (!c.lease || c.lease.deviceId !== d.id || c.lease.expiresAt <= self.clock) fail(423, "no commit lease");
        const removed = body.removed_device_ids ?? [];
        const added = body.added_device_ids ?? [];
        for (const r of removed) if (!c.inGroup.has(r)) fail(400, "device not in the group");
        if (body.commit === null) {
          for (const r of removed) c.inGroup.delete(r);
          c.pending = c.pending.filter((p) => !(removed.includes(p.device_id) && p.kind === "remove"));
          for (const p of c.pending) if (removed.includes(p.device_id) && p.kind === "readd") p.kind = "add";
          return { epoch: c.epoch, message_id: null };
        }
        // The commit must be of the current epoch.
        const made = JSON.parse(decodeURIComponent(escape(atob(body.commit)))) as { epoch: number };
        if (made.epoch !== c.epoch) fail(409, "epoch is not current", { epoch: c.epoch });
        if (added.length > 0 && !body.welcome) fail(400, "welcome required");
        const before = [...c.inGroup].filter((x) => x !== d.id && !c.held.has(x));
        const id = ++self.ids.msg;
        for (const x of before) self.deliver(x, "commit", c, { message_id: id, message: body.commit, sender_user_id: d.userId, sender_device_id: d.id });
        c.epoch++;
        if (c.lease) c.lease.expiresAt = self.clock + self.leaseMs;
        for (const r of removed) {
          c.inGroup.delete(r);
          const p = c.pending.find((q) => q.device_id === r);
          if (p?.kind === "remove") c.pending = c.pending.filter((q) => q !== p);
          else if (p?.kind === "readd") p.kind = "add";
        }
        for (const a of added) {
          c.inGroup.add(a);
          c.held.delete(a);
          c.pending = c.pending.filter((q) => q.device_id !== a);
          self.deliver(a, "welcome", c, { message_id: id, message: body.welcome as string, sender_user_id: d.userId, sender_device_id: d.id });
        }
        return { epoch: c.epoch, message_id: id };
      },
      async postMessage(cid: number, message: string) {
        const d = self.deviceOf(t());
        const c = self.conv(cid, d.userId);
        if (!c.inGroup.has(d.id) || c.held.has(d.id)) fail(403, "not in the group");
        if (c.lease && c.lease.deviceId !== d.id && c.lease.expiresAt > self.clock) {
          if (--self.leaseGivesWayAfter === 0) c.lease = null;
          fail(423, "another device is committing", { retry_after_ms: 300 });
        }
        const made = JSON.parse(decodeURIComponent(escape(atob(message)))) as { epoch: number };
        if (made.epoch !== c.epoch) fail(409, "epoch is not current", { epoch: c.epoch });
        const id = ++self.ids.msg;
        const recipients = [...c.inGroup].filter((x) => x !== d.id && !c.held.has(x));
        for (const x of recipients) self.deliver(x, "application", c, { message_id: id, message, sender_user_id: d.userId, sender_device_id: d.id });
        self.accepted.push({ cid, messageId: id, message, sender: d.id, recipients });
        if (self.loseNextAnswer > 0) {
          self.loseNextAnswer--;
          throw new UnreachableError("The instance cannot be reached (connection reset).");
        }
        return { message_id: id, epoch: c.epoch };
      },
      async inbox(after: number, limit = 100) {
        const d = self.deviceOf(t());
        const all = (self.inboxes.get(d.id) ?? []).filter((e) => e.seq > after);
        const entries = all.slice(0, limit);
        return { entries, cursor: entries.length ? entries[entries.length - 1].seq : after, more: all.length > entries.length };
      },
      async ack() {},
    };
    const faulty: Record<string, (...args: unknown[]) => Promise<unknown>> = {};
    for (const [route, method] of Object.entries(api) as Array<[string, (...args: unknown[]) => Promise<unknown>]>) {
      faulty[route] = async (...args: unknown[]) => {
        // Registering comes before the client has a token to give.
        const caller = () => (route === "register" || route === "signIn" ? null : t());
        self.injected(route, "before", caller());
        const result = await method(...args);
        self.injected(route, "after", caller());
        return result;
      };
    }
    return faulty as unknown as InstanceApi;
  }

  private deviceView(id: string, current: boolean) {
    const d = this.devices.get(id) as DeviceRec;
    const count = this.packageCount(d);
    return { device_id: id, user_id: d.userId, name: "", created_at: 0, last_seen_at: 0, current, key_packages: count.remaining, last_resort: count.last_resort };
  }

  // Whether a package could still be handed out: its lifetime has not ended.
  private live(kp: string): boolean {
    const end = this.packageFacts.get(kp)?.notAfter ?? null;
    return end === null || end > this.keyPackageClock();
  }

  // A device's packages that could still be handed out.
  private packageCount(d: DeviceRec) {
    return { device_id: d.id, remaining: d.kps.filter((kp) => this.live(kp)).length, last_resort: d.lastResort !== null && this.live(d.lastResort) };
  }

  private dropMember(c: Conv, userId: number, by: string | null, byUser: number | null = null): void {
    if (!c.members.includes(userId)) return;
    c.members = c.members.filter((m) => m !== userId);
    for (const d of this.devices.values()) {
      if (d.userId !== userId) continue;
      this.deliver(d.id, "removed", c);
      c.pending = c.pending.filter((p) => p.device_id !== d.id);
      if (c.inGroup.has(d.id)) this.request(c, "remove", d.id);
      c.held.add(d.id);
    }
    if (c.members.length === 0) this.convs.delete(c.cid);
    else this.announceRequests(c, by, byUser);
  }

  removeDevice(deviceId: string): void {
    for (const c of this.convs.values()) {
      if (c.inGroup.has(deviceId)) {
        this.request(c, "remove", deviceId);
        c.held.add(deviceId);
        this.announceRequests(c, deviceId);
      }
    }
    this.devices.delete(deviceId);
  }

  // The connection of one device drops; like the real socket, it comes back soon after.
  dropSocket(deviceId: string): void {
    for (const s of this.sockets) if (s.isFor(deviceId)) s.drop(true);
  }

  // The instance stops and starts again: every connection drops, leases are gone.
  restart(): void {
    for (const c of this.convs.values()) c.lease = null;
    for (const s of this.sockets) s.drop(true);
  }

  connectedSockets(): number {
    return [...this.sockets].filter((s) => s.live).length;
  }

  deviceFor(token: string): string | null {
    return this.sessions.get(token)?.deviceId ?? null;
  }
}

class FakeSocket implements SocketPort {
  live = false;
  private running = false;
  private deviceId: string | null = null;
  constructor(
    private readonly instance: FakeInstance,
    private readonly options: InboxSocketOptions,
  ) {}

  start(): void {
    this.running = true;
    this.connect();
  }

  stop(): void {
    this.running = false;
    this.live = false;
  }

  reconnectNow(): void {
    if (this.running && !this.live) this.connect();
  }

  reconnect(): void {
    if (this.running && !this.live) setTimeout(() => this.connect(), 0);
  }

  drop(comeBack = false): void {
    if (!this.live) return;
    this.live = false;
    this.options.onState?.("waiting", 10);
    if (comeBack) setTimeout(() => this.connect(), 1);
  }

  isFor(deviceId: string): boolean {
    return this.deviceId === deviceId;
  }

  private connect(): void {
    if (!this.running || this.live) return;
    this.options.onState?.("connecting");
    if (this.instance.offline) {
      this.options.onState?.("waiting", 10);
      return;
    }
    const token = this.options.token();
    const session = token ? this.instance.sessions.get(token) : undefined;
    if (!session?.deviceId) {
      this.running = false;
      this.options.onUnauthorized?.();
      return;
    }
    this.deviceId = session.deviceId;
    this.live = true;
    const cursor = this.options.cursor();
    this.options.onState?.("open");
    for (const e of this.instance.inboxes.get(this.deviceId) ?? []) if (e.seq > cursor) this.options.onEntry(e);
  }

  offer(deviceId: string, entry: InboxEntry): void {
    if (!this.live || deviceId !== this.deviceId) return;
    setTimeout(() => {
      if (this.live) this.options.onEntry(entry);
    }, 0);
  }
}
