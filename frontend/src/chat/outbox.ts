// Messages on their way out. Each is kept (and shown as pending) until the
// instance has accepted it; while the instance cannot be reached they wait
// and go out in order, per chat, when it is back. The ciphertext made for a
// message is kept with it: if the instance's answer was lost, exactly the
// same bytes go again, and receivers recognise the copy. A message is
// encrypted anew only when the group's epoch has moved (the instance then
// certainly refused the old one), with the same message id in its envelope,
// so receivers that got the first copy know the second.
//
// When the instance cannot be reached, has a fault (5xx) or asks for a
// pause, or storage fails, what waits is tried again after a pause that
// doubles up to five minutes, and at once when the socket connects again.
// Only a refusal of the instance itself (a 4xx) fails a message for good,
// shown with it.
import { errorText } from "../api/errorText";
import { isApiError } from "../api/http";
import type { AccountContext } from "./context";
import { hasLocalGroup, localEpoch, requireDevice } from "./context";
import { encodeEnvelope, newMessageId, type AttachmentRecord } from "./envelope";
import type { InboxDrain } from "./commits";
import { previewOf } from "./preview";
import { encodeKind, isEffect, type MessageKind } from "./messageKinds";
import { askToRejoin } from "./rejoin";
import { backoffMs, failureOf, type Failure } from "./retry";

export interface OutboxItem {
  lid: string;
  cid: number;
  text: string;
  att?: AttachmentRecord[];
  at: number;
  // The message's own id, in its envelope (items made by earlier versions have none).
  eid?: string;
  ct?: string;
  ep?: number;
  // Why the instance refused it for good.
  err?: string;
  // A reply, or a change to another message (messageKinds.ts); plain when absent.
  k?: MessageKind;
}

type SendResult = "sent" | "again" | "blocked" | "failed" | { waitMs: number } | { retry: Failure };

const KEY = "ob";
const MAX_TRIES_PER_FLUSH = 4;
// While another device commits, messages wait; a commit takes well under the
// lease's 30 seconds.
const MAX_WAITS_PER_FLUSH = 60;

export class Outbox {
  private readonly ctx: AccountContext;
  private readonly inbox: InboxDrain;
  private items: OutboxItem[] | null = null;
  private flushing: Promise<void> | null = null;
  private flushAgain = false;
  private counter = 0;
  // Failed flushes in a row that wait for the instance or storage, and the pause after them.
  private attempts = 0;
  private retrying = false;
  private stopped = false;

  constructor(ctx: AccountContext, inbox: InboxDrain) {
    this.ctx = ctx;
    this.inbox = inbox;
  }

  async all(): Promise<OutboxItem[]> {
    if (this.items === null) {
      const stored = await this.ctx.store.read<OutboxItem[]>(KEY, []);
      this.items ??= stored;
    }
    return this.items;
  }

  async forChat(cid: number): Promise<OutboxItem[]> {
    return (await this.all()).filter((i) => i.cid === cid);
  }

  // The change is made to the newest list in memory at once, so changes
  // made side by side all stay; the store writes them in the same order.
  private async save(change: (items: OutboxItem[]) => OutboxItem[]): Promise<void> {
    await this.all();
    const next = change(this.items as OutboxItem[]);
    this.items = next;
    try {
      await this.ctx.store.write(KEY, next);
    } catch (error) {
      // Memory holds no more than storage.
      this.items = null;
      throw error;
    }
  }

  private change(lid: string, change: (item: OutboxItem) => OutboxItem | null): Promise<void> {
    return this.save((items) => {
      const next: OutboxItem[] = [];
      for (const item of items) {
        if (item.lid !== lid) next.push(item);
        else {
          const changed = change({ ...item });
          if (changed) next.push(changed);
        }
      }
      return next;
    });
  }

  // `replaces` picks a waiting item of the chat that the new one makes
  // needless (a read receipt for earlier messages).
  async add(cid: number, text: string, att: AttachmentRecord[] = [], kind?: MessageKind, replaces?: (item: OutboxItem) => boolean): Promise<OutboxItem> {
    const at = this.ctx.now();
    const item: OutboxItem = { lid: at.toString(36) + "-" + (this.counter++).toString(36) + Math.random().toString(36).slice(2, 6), cid, text, at, eid: newMessageId() };
    if (att.length > 0) item.att = att;
    if (kind && kind.kind !== "plain") item.k = kind;
    await this.save((items) => [...items.filter((i) => i.cid !== cid || i.err !== undefined || !replaces?.(i)), item]);
    this.ctx.events.emit({ type: "messages", cid });
    return item;
  }

  async discard(lid: string): Promise<void> {
    const item = (await this.all()).find((i) => i.lid === lid);
    await this.change(lid, () => null);
    if (item) this.ctx.events.emit({ type: "messages", cid: item.cid });
  }

  async retry(lid: string): Promise<void> {
    await this.change(lid, (i) => ({ ...i, err: undefined }));
    void this.flush();
  }

  // Sends what waits, in order; one flush at a time (a call during one runs
  // another after it).
  flush(): Promise<void> {
    if (this.flushing) {
      this.flushAgain = true;
      return this.flushing;
    }
    this.flushing = (async () => {
      let waiting: Failure | null = null;
      do {
        this.flushAgain = false;
        waiting = await this.flushOnce();
      } while (this.flushAgain && !this.stopped);
      if (waiting) this.retryLater(waiting);
      else this.attempts = 0;
    })().finally(() => {
      this.flushing = null;
    });
    return this.flushing;
  }

  stop(): void {
    this.stopped = true;
  }

  // True while what waits is paused before its next try.
  get pausing(): boolean {
    return this.retrying;
  }

  private retryLater(failure: Failure): void {
    if (this.retrying || this.stopped) return;
    this.attempts++;
    this.retrying = true;
    this.ctx.log("info", "chat outbox waits to send again", { attempt: this.attempts, error: failure.reason });
    void this.ctx.sleep(failure.waitMs ?? backoffMs(this.attempts)).then(() => {
      this.retrying = false;
      if (!this.stopped) void this.flush();
    });
  }

  // One pass over what waits; what stopped it when it has to be tried again.
  private async flushOnce(): Promise<Failure | null> {
    if (this.stopped) return null;
    const blocked = new Set<number>();
    let items: OutboxItem[];
    try {
      items = [...(await this.all())];
    } catch (error) {
      return failureOf(error);
    }
    for (const item of items) {
      if (item.err || blocked.has(item.cid)) {
        blocked.add(item.cid);
        continue;
      }
      let result: SendResult = "again";
      for (let tries = 0, waits = 0; tries < MAX_TRIES_PER_FLUSH && waits < MAX_WAITS_PER_FLUSH; ) {
        try {
          const current = (await this.all()).find((i) => i.lid === item.lid);
          if (!current) {
            result = "sent";
            break;
          }
          result = await this.ctx.lane.run(() => this.sendLocked(current));
        } catch (error) {
          result = { retry: failureOf(error) };
        }
        if (typeof result === "object" && "retry" in result) {
          break;
        } else if (typeof result === "object") {
          // Off the lane, so that the commit being made can be read meanwhile.
          waits++;
          await this.ctx.sleep(result.waitMs);
        } else if (result === "again") {
          tries++;
        } else {
          break;
        }
      }
      if (typeof result === "object" && "retry" in result) return result.retry;
      if (result !== "sent") blocked.add(item.cid);
    }
    return null;
  }

  private async sendLocked(item: OutboxItem): Promise<SendResult> {
    const cid = item.cid;
    const chat = await this.ctx.chats.get(cid);
    if (!chat || chat.state === "removed") {
      await this.change(item.lid, (i) => ({ ...i, err: "You are no longer in this chat." }));
      this.ctx.events.emit({ type: "messages", cid });
      return "failed";
    }
    if (chat.state !== "active") return "blocked";
    // Sent before a crash took the answer's record away.
    if ((await this.ctx.history.recent(cid)).some((m) => m.lid === item.lid)) {
      await this.change(item.lid, () => null);
      return "sent";
    }
    const device = requireDevice(this.ctx);
    let { ct, ep } = item;
    // A ciphertext made earlier goes out only at the epoch it was made at; a
    // new one needs just the group (encrypting tells its epoch), which is
    // one agent run instead of two.
    const epoch = ct ? await localEpoch(this.ctx, chat.gid) : (await hasLocalGroup(this.ctx, chat.gid)) ? undefined : null;
    if (epoch === null) {
      await askToRejoin(this.ctx, cid, "no group state for a message to send");
      return "blocked";
    }
    if (!ct || ep !== epoch) {
      const wire = encodeKind(item.k ?? { kind: "plain" }, item.text);
      const made = await this.ctx.mls.encryptMessage(device.signaturePublicKey, device.ciphersuite, chat.gid, encodeEnvelope(wire.text, item.att ?? [], item.eid, wire.more));
      ct = made.ciphertext;
      ep = made.epoch;
      await this.change(item.lid, (i) => ({ ...i, ct, ep }));
    }
    let messageId: number;
    try {
      messageId = (await this.ctx.api.postMessage(cid, ct)).message_id;
    } catch (error) {
      if (isApiError(error, 409)) {
        // The epoch moved: what moved it is in the inbox; then encrypt anew.
        await this.change(item.lid, (i) => ({ ...i, ct: undefined, ep: undefined }));
        try {
          await this.inbox.drainLocked();
        } catch (drainError) {
          return { retry: failureOf(drainError) };
        }
        const now = await localEpoch(this.ctx, chat.gid);
        if (now !== null && error.epoch !== null && now === error.epoch) return "again";
        if ((await this.ctx.chats.get(cid))?.state !== "active") return "blocked";
        await askToRejoin(this.ctx, cid, `message refused at epoch ${ep}, conversation at ${error.epoch}`);
        return "blocked";
      }
      if (isApiError(error, 423)) {
        // Another device is committing; what it commits comes through the inbox.
        return { waitMs: Math.max(100, Math.min(error.retryAfterMs ?? 500, 2000)) };
      }
      if (isApiError(error, 403)) {
        // The instance does not count this device in the group (yet).
        return "blocked";
      }
      const failure = failureOf(error);
      if (failure.kind !== "final") return { retry: failure };
      const reason = isApiError(error, 404) ? "This chat no longer exists." : errorText(error);
      await this.change(item.lid, (i) => ({ ...i, err: reason }));
      this.ctx.events.emit({ type: "messages", cid });
      return "failed";
    }
    if (item.k && isEffect(item.k)) {
      // Its effect was made here when it was asked for.
      await this.change(item.lid, () => null);
      return "sent";
    }
    const re = item.k?.kind === "reply" ? { re: { id: item.k.ref, from: item.k.quote.from, name: item.k.quote.name, x: item.k.quote.text } } : {};
    await this.ctx.history.append(cid, {
      ...re,
      id: "m" + messageId,
      mid: messageId,
      lid: item.lid,
      ...(item.eid ? { eid: item.eid } : {}),
      dev: device.deviceId,
      from: this.ctx.me.userId,
      at: item.at,
      text: item.text,
      ...(item.att ? { att: item.att } : {}),
      st: "sent",
    });
    await this.change(item.lid, () => null);
    await this.ctx.chats.update(cid, (c) => ({
      ...c,
      last: { ...previewOf({ text: item.text, att: item.att, st: "sent" }), at: item.at, from: this.ctx.me.userId },
      at: Math.max(c.at, item.at),
    }));
    this.ctx.events.emit({ type: "messages", cid });
    this.ctx.events.emit({ type: "chats" });
    return "sent";
  }
}
