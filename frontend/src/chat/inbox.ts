// The device's inbox, processed strictly in the instance's order, one entry
// at a time on the account's lane. Entries come from the WebSocket as they
// arrive, or are read page by page (at start, and whenever a commit needs
// everything up to now). The cursor, the last entry handled, is written only
// after the entry's result is stored, so a crash repeats at most the entry
// in hand; handlers recognise an entry they already stored.
import { isUnreachable, UnreachableError } from "../api/http";
import type { InboxEntry } from "../api/types";
import type { AccountContext } from "./context";
import { StorageError } from "./kv";

export interface EntryHandler {
  // Runs with the lane held. Throwing an UnreachableError or a StorageError
  // puts the entry back for a later try; any other failure is logged and the
  // entry counts as handled.
  handle(entry: InboxEntry): Promise<void>;
}

export const CURSOR = "cur";
const PAGE = 200;
// After a storage failure, the next try.
const STORAGE_RETRY_MS = 5000;

export class InboxProcessor {
  private readonly ctx: AccountContext;
  private readonly handler: EntryHandler;
  private cursor = 0;
  private loaded = false;
  private queue: InboxEntry[] = [];
  private pumping = false;
  private waiters: Array<() => void> = [];
  // Set when the instance could not be reached while handling; cleared by resume().
  private stalled = false;

  constructor(ctx: AccountContext, handler: EntryHandler) {
    this.ctx = ctx;
    this.handler = handler;
  }

  async load(): Promise<number> {
    if (!this.loaded) {
      const stored = Number(await this.ctx.kv.getItem(CURSOR));
      this.cursor = Number.isSafeInteger(stored) && stored > 0 ? stored : 0;
      this.loaded = true;
    }
    return this.cursor;
  }

  // The last entry handled.
  get position(): number {
    return this.cursor;
  }

  // Where a new connection should resume: past everything already queued.
  get resumeFrom(): number {
    return this.queue.length > 0 ? Math.max(this.cursor, this.queue[this.queue.length - 1].seq) : this.cursor;
  }

  // An entry from the socket; kept in order, duplicates dropped.
  push(entry: InboxEntry): void {
    if (entry.seq <= this.cursor) return;
    const q = this.queue;
    if (q.length === 0 || q[q.length - 1].seq < entry.seq) q.push(entry);
    else if (!q.some((e) => e.seq === entry.seq)) {
      q.push(entry);
      q.sort((a, b) => a.seq - b.seq);
    }
    void this.pump();
  }

  // Continue after the instance could be reached again.
  resume(): void {
    this.stalled = false;
    void this.pump();
  }

  // Resolves once nothing is queued (or the queue stalled offline).
  settled(): Promise<void> {
    if (this.queue.length === 0 || this.stalled) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private wake(): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  private async pump(): Promise<void> {
    if (this.pumping) return;
    this.pumping = true;
    try {
      await this.load();
      while (this.queue.length > 0 && !this.stalled) {
        const entry = this.queue[0];
        await this.ctx.lane.run(() => this.handleOne(entry));
        if (this.queue[0] === entry && !this.stalled) this.queue.shift();
      }
    } finally {
      this.pumping = false;
      if (this.queue.length === 0 || this.stalled) this.wake();
    }
  }

  // With the lane held: handles one entry unless it was handled already.
  private async handleOne(entry: InboxEntry): Promise<void> {
    if (entry.seq <= this.cursor) return;
    try {
      await this.handler.handle(entry);
    } catch (error) {
      if (isUnreachable(error)) {
        this.stalled = true;
        return;
      }
      if (error instanceof StorageError) {
        this.ctx.log("error", "chat inbox entry could not be stored", { seq: entry.seq, kind: entry.kind, error: error.message });
        this.stalled = true;
        setTimeout(() => this.resume(), STORAGE_RETRY_MS);
        return;
      }
      this.ctx.log("error", "chat inbox entry failed", { seq: entry.seq, kind: entry.kind, error: String(error) });
    }
    this.cursor = entry.seq;
    try {
      await this.ctx.kv.setItem(CURSOR, String(entry.seq));
    } catch (error) {
      // The entry's result is stored: after a restart it is recognised and skipped.
      this.ctx.log("warn", "chat inbox cursor could not be stored", { seq: entry.seq, error: String(error) });
    }
  }

  // With the lane held: reads the inbox from the instance up to now and
  // handles every entry not handled yet. Unreachable errors reach the caller.
  async drainLocked(): Promise<void> {
    await this.load();
    for (;;) {
      const page = await this.ctx.api.inbox(this.cursor, PAGE);
      for (const entry of page.entries) {
        await this.handleOne(entry);
        if (this.stalled) {
          this.stalled = false;
          throw new UnreachableError("The instance cannot be reached (inbox).");
        }
      }
      this.queue = this.queue.filter((e) => e.seq > this.cursor);
      if (!page.more || page.entries.length === 0) return;
    }
  }

  // Reads everything waiting, taking the lane.
  drain(): Promise<void> {
    return this.ctx.lane.run(() => this.drainLocked());
  }
}
