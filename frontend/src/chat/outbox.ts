// Messages on their way out. Each is kept (and shown as pending) until the
// instance has accepted it; while the instance cannot be reached they wait
// and go out in order, per chat, when it is back. The ciphertext made for a
// message is kept with it: if the instance's answer was lost, exactly the
// same bytes go again, and receivers recognise the copy. A message is
// encrypted anew only when the group's epoch has moved (the instance then
// certainly refused the old one).
import { isApiError, isUnreachable } from "../api/http";
import type { AccountContext } from "./context";
import { hasLocalGroup, localEpoch, requireDevice } from "./context";
import { encodeEnvelope, type AttachmentRecord } from "./envelope";
import type { InboxDrain } from "./commits";
import { previewText } from "./entries";
import { askToRejoin } from "./rejoin";

export interface OutboxItem {
  lid: string;
  cid: number;
  text: string;
  att?: AttachmentRecord[];
  at: number;
  ct?: string;
  ep?: number;
  // Why the instance refused it for good.
  err?: string;
}

type SendResult = "sent" | "again" | "blocked" | "offline" | "failed" | { waitMs: number };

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

  async add(cid: number, text: string, att: AttachmentRecord[] = []): Promise<OutboxItem> {
    const at = this.ctx.now();
    const item: OutboxItem = { lid: at.toString(36) + "-" + (this.counter++).toString(36) + Math.random().toString(36).slice(2, 6), cid, text, at };
    if (att.length > 0) item.att = att;
    await this.save((items) => [...items, item]);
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
      do {
        this.flushAgain = false;
        await this.flushOnce();
      } while (this.flushAgain);
    })().finally(() => {
      this.flushing = null;
    });
    return this.flushing;
  }

  private async flushOnce(): Promise<void> {
    const blocked = new Set<number>();
    for (const item of [...(await this.all())]) {
      if (item.err || blocked.has(item.cid)) {
        blocked.add(item.cid);
        continue;
      }
      let result: SendResult = "again";
      for (let tries = 0, waits = 0; tries < MAX_TRIES_PER_FLUSH && waits < MAX_WAITS_PER_FLUSH; ) {
        const current = (await this.all()).find((i) => i.lid === item.lid);
        if (!current) {
          result = "sent";
          break;
        }
        result = await this.ctx.lane.run(() => this.sendLocked(current));
        if (typeof result === "object") {
          // Off the lane, so that the commit being made can be read meanwhile.
          waits++;
          await this.ctx.sleep(result.waitMs);
        } else if (result === "again") {
          tries++;
        } else {
          break;
        }
      }
      if (result === "offline") return;
      if (result !== "sent") blocked.add(item.cid);
    }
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
      const made = await this.ctx.mls.encryptMessage(device.signaturePublicKey, device.ciphersuite, chat.gid, encodeEnvelope(item.text, item.att ?? []));
      ct = made.ciphertext;
      ep = made.epoch;
      await this.change(item.lid, (i) => ({ ...i, ct, ep }));
    }
    let messageId: number;
    try {
      messageId = (await this.ctx.api.postMessage(cid, ct)).message_id;
    } catch (error) {
      if (isUnreachable(error)) return "offline";
      if (isApiError(error, 409)) {
        // The epoch moved: what moved it is in the inbox; then encrypt anew.
        await this.change(item.lid, (i) => ({ ...i, ct: undefined, ep: undefined }));
        try {
          await this.inbox.drainLocked();
        } catch (drainError) {
          if (isUnreachable(drainError)) return "offline";
          throw drainError;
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
      const reason = isApiError(error, 404) ? "This chat no longer exists." : error instanceof Error ? error.message : String(error);
      await this.change(item.lid, (i) => ({ ...i, err: reason }));
      this.ctx.events.emit({ type: "messages", cid });
      return "failed";
    }
    await this.ctx.history.append(cid, {
      id: "m" + messageId,
      mid: messageId,
      lid: item.lid,
      from: this.ctx.me.userId,
      at: item.at,
      text: item.text,
      ...(item.att ? { att: item.att } : {}),
      st: "sent",
    });
    await this.change(item.lid, () => null);
    await this.ctx.chats.update(cid, (c) => ({
      ...c,
      last: { text: previewText({ text: item.text, att: item.att, st: "sent" }), at: item.at, from: this.ctx.me.userId },
      at: Math.max(c.at, item.at),
    }));
    this.ctx.events.emit({ type: "messages", cid });
    this.ctx.events.emit({ type: "chats" });
    return "sent";
  }
}
