// One signed-in account's chats on this device: sets the device up, keeps
// its key packages stocked, follows the inbox over the WebSocket (catching up
// by cursor at every connection), carries out group requests under the
// commit lease, and sends through the outbox. The screens use its methods
// and follow its events.
import { isApiError, isUnreachable } from "../api/http";
import type { InstanceApi } from "../api/instance";
import { InboxSocket, type InboxSocketOptions, type SocketState } from "../api/socket";
import type { Conversation, User } from "../api/types";
import { ChatList, type ChatSummary } from "./chatList";
import { CommitRunner } from "./commits";
import { GROUP_QUERIES_MISSING, localEpoch, requireDevice, type AccountContext, type Me } from "./context";
import { keepKeyPackages, setUpDevice } from "./device";
import type { AttachmentRecord } from "./envelope";
import { EntryProcessor } from "./entries";
import { Emitter, type ChatListener, type Connection } from "./events";
import { History, type ChatMessage } from "./history";
import { InboxProcessor } from "./inbox";
import { JsonStore } from "./jsonStore";
import { guardedKeyValue, StorageError, type KeyValue } from "./kv";
import { Lane } from "./lane";
import { MessageActions } from "./messageActions";
import type { ReadMarks } from "./messageEffects";
import { isEffect } from "./messageKinds";
import { noteOwnChange } from "./notes";
import { Outbox, type OutboxItem } from "./outbox";
import type { ChatMls, Log } from "./ports";
import { askToRejoin } from "./rejoin";
import { failureOf } from "./retry";
import { safetyNumberWith, type SafetyNumber } from "./safety";
import { contactSafety, markCompared, type ContactSafety } from "./safetyChanges";

export interface SocketPort {
  start(): void;
  stop(): void;
  reconnectNow(): void;
}

export interface EngineOptions {
  api: InstanceApi;
  mls: ChatMls;
  kv: KeyValue;
  me: Me;
  baseUrl: () => string;
  token: () => string | null;
  // The signed-in account this engine works for: told this session's device.
  account?: { deviceId: string | null };
  // Runs once the device is known, before anything stored is read for it.
  deviceReady?: (deviceId: string) => Promise<void>;
  deviceName?: () => Promise<string>;
  quotaBound?: () => Promise<boolean>;
  isChatInView?: (cid: number) => boolean;
  socket?: (options: InboxSocketOptions) => SocketPort;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  log?: Log;
}

// How often an online device looks for requests nobody has carried out.
const PENDING_CHECK_MS = 60_000;
const KEY_PACKAGE_CHECK_MS = 10 * 60_000;
const RESYNC_MIN_MS = 30_000;

export interface ChatView {
  stored: ChatMessage[];
  // Messages on their way out (not the changes to others waiting to go).
  pending: OutboxItem[];
  // How far each member has read.
  marks: ReadMarks;
}

export class ChatEngine {
  readonly ctx: AccountContext;
  private readonly options: EngineOptions;
  private readonly inbox: InboxProcessor;
  private readonly entries: EntryProcessor;
  private readonly commits: CommitRunner;
  private readonly outbox: Outbox;
  // Replies, edits, deletions, reactions, read receipts.
  readonly actions: MessageActions;
  private readonly socket: SocketPort;
  private connectionState: Connection = "connecting";
  private stopped = false;
  private started: Promise<void> | null = null;
  private setUp = false;
  private setupProblem: string | null = null;
  private timers: Array<ReturnType<typeof setInterval>> = [];
  private lastSync = 0;
  private lastKeyCheck = 0;

  constructor(options: EngineOptions) {
    this.options = options;
    const kv: KeyValue = guardedKeyValue(options.kv);
    const store = new JsonStore(kv);
    const ctx: AccountContext = {
      api: options.api,
      mls: options.mls,
      kv,
      store,
      lane: new Lane(),
      history: new History(store, options.quotaBound),
      chats: new ChatList(store),
      events: new Emitter(),
      me: options.me,
      device: null,
      now: options.now ?? (() => Date.now()),
      log: options.log ?? ((level, message, fields) => console[level === "info" ? "log" : level]("[chat] " + message, fields ?? "")),
      sleep: options.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms))),
    };
    this.ctx = ctx;
    this.entries = new EntryProcessor(ctx, {
      requestsChanged: (cid) => void this.carryOut(cid),
      isChatInView: (cid) => options.isChatInView?.(cid) ?? false,
      joined: () => void this.outbox.flush(),
    });
    this.inbox = new InboxProcessor(ctx, this.entries, {
      waiting: () => ctx.events.emit({ type: "connection", state: this.connectionState }),
      signedOut: () => ctx.events.emit({ type: "signedOut" }),
    });
    this.commits = new CommitRunner(ctx, this.inbox);
    this.outbox = new Outbox(ctx, this.inbox);
    this.actions = new MessageActions(ctx, this.outbox);
    // A message that arrives in a chat on screen is read at once.
    ctx.events.on((e) => {
      if (e.type === "incoming" && (options.isChatInView?.(e.chat.cid) ?? false)) void this.actions.read(e.chat.cid).catch(() => undefined);
    });
    const socketOptions: InboxSocketOptions = {
      baseUrl: options.baseUrl,
      token: options.token,
      cursor: () => this.inbox.resumeFrom,
      onEntry: (entry) => this.inbox.push(entry),
      onState: (state, retryIn) => this.socketState(state, retryIn),
      onUnauthorized: () => ctx.events.emit({ type: "signedOut" }),
    };
    this.socket = options.socket ? options.socket(socketOptions) : new InboxSocket(socketOptions);
  }

  on(listener: ChatListener): () => void {
    return this.ctx.events.on(listener);
  }

  get connection(): Connection {
    return this.connectionState;
  }

  // Why chats cannot work on this device, if they cannot.
  get problem(): string | null {
    return this.setupProblem;
  }

  get ready(): boolean {
    return this.setUp;
  }

  // True while an inbox entry keeps failing (the instance away or at fault,
  // storage failing) and holds up the ones after it.
  get waiting(): boolean {
    return this.inbox.waiting;
  }

  private setConnection(state: Connection, retryInMs?: number): void {
    this.connectionState = state;
    this.ctx.events.emit({ type: "connection", state, retryInMs });
  }

  private socketState(state: SocketState, retryInMs?: number): void {
    if (state === "open") {
      this.setConnection("online");
      this.inbox.resume();
      void this.outbox.flush();
      void this.afterReconnect();
    } else if (state === "waiting") {
      this.setConnection("offline", retryInMs);
    } else if (state === "connecting" && this.connectionState !== "offline") {
      this.setConnection("connecting");
    }
  }

  start(): Promise<void> {
    this.started ??= this.run();
    return this.started;
  }

  private async run(): Promise<void> {
    const { mls } = this.ctx;
    if (!mls.hasGroup || !mls.groupEpoch) {
      this.setupProblem = GROUP_QUERIES_MISSING;
      this.setConnection("offline");
      return;
    }
    for (let wait = 1000; !this.stopped; wait = Math.min(wait * 2, 30_000)) {
      try {
        const name = this.options.deviceName ? await this.options.deviceName() : "Desktop app";
        const { keys } = await setUpDevice(this.ctx, name);
        if (this.options.account) this.options.account.deviceId = keys.deviceId;
        await this.options.deviceReady?.(keys.deviceId);
        break;
      } catch (error) {
        const failure = failureOf(error);
        // The instance away or at fault, or storage: again after a pause.
        // Anything else (the MLS layer failing) is shown.
        const passing = failure.kind === "retry" && (isUnreachable(error) || isApiError(error) || error instanceof StorageError);
        if (!passing) {
          this.setupProblem = "Chats could not be set up on this device: " + failure.reason;
          this.ctx.log("error", "chat device setup failed", { error: String(error) });
          if (failure.kind === "signedOut") this.ctx.events.emit({ type: "signedOut" });
          this.ctx.events.emit({ type: "chats" });
          return;
        }
        if (isUnreachable(error)) this.setConnection("offline", wait);
        await this.ctx.sleep(wait);
      }
    }
    if (this.stopped) return;
    this.setUp = true;
    this.setupProblem = null;
    this.ctx.events.emit({ type: "chats" });
    // What happened while this device was away, before the socket delivers more.
    try {
      await this.keepKeyPackages();
      await this.inbox.drain();
      await this.sync();
    } catch (error) {
      if (!isUnreachable(error)) this.ctx.log("warn", "chat start-up catch-up failed", { error: String(error) });
    }
    if (this.stopped) return;
    this.socket.start();
    void this.outbox.flush();
    this.timers.push(setInterval(() => void this.checkPending(), PENDING_CHECK_MS));
  }

  stop(): void {
    this.stopped = true;
    this.socket.stop();
    this.inbox.stop();
    this.outbox.stop();
    for (const t of this.timers) clearInterval(t);
    this.timers = [];
  }

  // The network may be back: try now instead of waiting out the pause.
  reconnectNow(): void {
    this.socket.reconnectNow();
  }

  private async afterReconnect(): Promise<void> {
    const now = this.ctx.now();
    try {
      if (now - this.lastKeyCheck > KEY_PACKAGE_CHECK_MS) await this.keepKeyPackages();
      if (now - this.lastSync > RESYNC_MIN_MS) await this.sync();
    } catch (error) {
      if (!isUnreachable(error)) this.ctx.log("warn", "chat reconnect sync failed", { error: String(error) });
    }
  }

  private async keepKeyPackages(): Promise<void> {
    this.lastKeyCheck = this.ctx.now();
    await keepKeyPackages(this.ctx);
  }

  // Compares every conversation on the instance with this device's state:
  // joins what it should be in, asks to be brought back where it is out of
  // step, and carries out requests waiting for a committer.
  async sync(): Promise<void> {
    this.lastSync = this.ctx.now();
    const { conversations } = await this.ctx.api.conversations();
    const seen = new Set<number>();
    for (const conv of conversations) {
      seen.add(conv.conversation_id);
      await this.syncOne(conv);
    }
    for (const chat of await this.ctx.chats.all()) {
      if (seen.has(chat.cid) || chat.state === "removed") continue;
      await this.ctx.lane.run(() => this.ctx.mls.deleteGroup(chat.gid).catch(() => false));
      await this.ctx.chats.update(chat.cid, (c) => ({ ...c, state: "removed" }));
      await this.entries.event(chat.cid, "You are no longer in this chat");
    }
    this.ctx.events.emit({ type: "chats" });
  }

  private async syncOne(conv: Conversation): Promise<void> {
    const own = requireDevice(this.ctx).deviceId;
    const cid = conv.conversation_id;
    const chat = await this.ctx.chats.fromConversation(conv);
    const mine = conv.pending.filter((r) => r.device_id === own);
    const setState = (state: ChatSummary["state"]) => this.ctx.chats.update(cid, (c) => ({ ...c, state }));
    if (!conv.in_group) {
      await setState("joining");
      if (mine.length === 0) await askToRejoin(this.ctx, cid, "not in the group");
      return;
    }
    const gid = chat.gid;
    let epoch = await this.ctx.lane.run(() => localEpoch(this.ctx, gid));
    if (epoch !== null && epoch < conv.epoch) {
      await this.inbox.drain();
      epoch = await this.ctx.lane.run(() => localEpoch(this.ctx, gid));
      const fresh = await this.ctx.api.conversation(cid);
      conv = fresh;
    }
    if (epoch === null || epoch !== conv.epoch) {
      await setState("joining");
      if (!mine.some((r) => r.kind === "readd")) {
        await askToRejoin(this.ctx, cid, epoch === null ? "no group state" : `device at epoch ${epoch}, conversation at ${conv.epoch}`);
      }
      return;
    }
    await setState("active");
    if (conv.pending.some((r) => r.device_id !== own)) void this.carryOut(cid);
  }

  private async checkPending(): Promise<void> {
    if (this.connectionState !== "online" || !this.setUp) return;
    try {
      const own = requireDevice(this.ctx).deviceId;
      const { conversations } = await this.ctx.api.conversations();
      for (const conv of conversations) {
        const chat = await this.ctx.chats.get(conv.conversation_id);
        if (chat?.state === "active" && conv.in_group && conv.pending.some((r) => r.device_id !== own)) {
          void this.carryOut(conv.conversation_id);
        }
      }
    } catch {
      // next time
    }
  }

  private async carryOut(cid: number): Promise<void> {
    try {
      const outcome = await this.commits.carryOut(cid);
      if (outcome.kind === "forked") this.ctx.events.emit({ type: "chats" });
    } catch (error) {
      this.ctx.log("error", "chat requests could not be carried out", { conversation_id: cid, error: String(error) });
    }
  }

  // --- for the screens

  chats(): Promise<ChatSummary[]> {
    return this.ctx.chats.all();
  }

  chat(cid: number): Promise<ChatSummary | undefined> {
    return this.ctx.chats.get(cid);
  }

  async messages(cid: number): Promise<ChatView> {
    const [stored, pending, marks] = await Promise.all([this.ctx.history.load(cid), this.outbox.forChat(cid), this.actions.marks(cid)]);
    return { stored, pending: pending.filter((i) => !i.k || !isEffect(i.k)), marks };
  }

  send(cid: number, text: string, attachments: AttachmentRecord[] = [], replyTo?: ChatMessage): Promise<void> {
    return this.actions.send(cid, text, attachments, replyTo);
  }

  // Waits until everything queued has been tried (tests, benchmarks).
  async settle(): Promise<void> {
    await this.inbox.settled();
    if (this.connectionState === "online" && !this.outbox.pausing) await this.outbox.flush();
    await this.ctx.lane.idle();
  }

  retry(lid: string): Promise<void> {
    return this.outbox.retry(lid);
  }

  discard(lid: string): Promise<void> {
    return this.outbox.discard(lid);
  }

  findUser(name: string): Promise<User> {
    return this.ctx.api.findUser(name.trim());
  }

  // A new chat with these users: the group is made here, the instance
  // records the conversation, and the others' devices are added under the lease.
  async startChat(userIds: number[], title = ""): Promise<number> {
    const device = requireDevice(this.ctx);
    const others = [...new Set(userIds.filter((id) => id !== this.ctx.me.userId))];
    const gid = randomGroupId();
    const conv = await this.ctx.lane.run(async () => {
      await this.ctx.mls.createGroup(device.deviceId, device.signaturePublicKey, device.ciphersuite, gid);
      try {
        return await this.ctx.api.createConversation(gid, others, title.trim() || undefined);
      } catch (error) {
        // Refused: the group exists nowhere else. Unreachable: it may exist
        // on the instance, and the next sync finds it.
        if (!isUnreachable(error)) await this.ctx.mls.deleteGroup(gid).catch(() => false);
        throw error;
      }
    });
    await this.ctx.chats.fromConversation(conv, "active");
    this.ctx.events.emit({ type: "chats" });
    await this.carryOut(conv.conversation_id);
    return conv.conversation_id;
  }

  async addPeople(cid: number, users: User[]): Promise<void> {
    const conv = await this.ctx.api.addMembers(cid, users.map((u) => u.user_id));
    await this.ctx.chats.fromConversation(conv);
    await noteOwnChange(this.ctx, cid, "You added " + users.map((u) => u.username).join(", "), users, []);
    this.ctx.events.emit({ type: "chats" });
    await this.carryOut(cid);
  }

  async removePerson(cid: number, user: User): Promise<void> {
    if (user.user_id === this.ctx.me.userId) return this.leave(cid);
    const conv = await this.ctx.api.removeMember(cid, user.user_id);
    if (conv) await this.ctx.chats.fromConversation(conv);
    await noteOwnChange(this.ctx, cid, "You removed " + user.username, [], [user]);
    this.ctx.events.emit({ type: "chats" });
    await this.carryOut(cid);
  }

  async leave(cid: number): Promise<void> {
    await this.ctx.api.leave(cid);
    const chat = await this.ctx.chats.get(cid);
    if (chat) await this.ctx.lane.run(() => this.ctx.mls.deleteGroup(chat.gid).catch(() => false));
    await this.ctx.chats.update(cid, (c) => ({ ...c, state: "removed" }));
    await this.entries.event(cid, "You left this chat");
    this.ctx.events.emit({ type: "chats" });
  }

  // Forgets a chat this user is no longer in, with its stored messages.
  async forget(cid: number): Promise<void> {
    const chat = await this.ctx.chats.get(cid);
    if (!chat || chat.state !== "removed") return;
    await this.ctx.history.removeChat(cid);
    for (const item of await this.outbox.forChat(cid)) await this.outbox.discard(item.lid);
    await this.ctx.chats.remove(cid);
    this.ctx.events.emit({ type: "chats" });
  }

  async markRead(cid: number): Promise<void> {
    const chat = await this.ctx.chats.get(cid);
    if (!chat) return;
    if (chat.unread > 0) {
      await this.ctx.chats.update(cid, (c) => ({ ...c, unread: 0 }));
      this.ctx.events.emit({ type: "chats" });
    }
    await this.actions.read(cid);
  }

  conversation(cid: number): Promise<Conversation> {
    return this.ctx.api.conversation(cid);
  }

  // Whether the contact's safety number changed since it was last compared.
  contactSafety(userId: number): Promise<ContactSafety | null> {
    return contactSafety(this.ctx, userId);
  }

  markCompared(userId: number): Promise<void> {
    return markCompared(this.ctx, userId);
  }

  async safetyNumber(cid: number, contactUserId: number): Promise<SafetyNumber> {
    const conv = await this.ctx.api.conversation(cid);
    return safetyNumberWith(this.ctx, conv, contactUserId);
  }
}

export function randomGroupId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}
