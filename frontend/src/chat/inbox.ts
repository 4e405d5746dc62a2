// The device's inbox, processed strictly in the instance's order, one entry
// at a time on the account's lane. Entries come from the WebSocket as they
// arrive, or are read page by page (at start, and whenever a commit needs
// everything up to now). The cursor, the last entry handled, is written only
// after the entry's result is stored, so a crash repeats at most the entry
// in hand; handlers recognise an entry they already stored.
//
// An entry whose handling fails in a way that passes (the instance away or
// at fault, storage failing) is tried again after a pause that doubles up to
// five minutes, and at once when the socket connects again; the entries
// after it wait, as order matters. Nothing is passed over: only a refusal of
// the instance itself (a 4xx) ends an entry unhandled, and the handler says
// so in the chat.
//
// When more than one entry waits, they are handled in batches of up to
// BATCH: the MLS steps of their messages are taken in one host call ahead
// (handler.prepare), the entries are handled in order as ever with the
// history and the chat list held in memory, and those are stored once at
// the end of the batch, then the cursor once. An entry that fails ends the
// batch there: the ones before it are stored and counted, it and the ones
// after it wait. When the batch's storing fails, none of it counts and the
// whole batch is handled again (the host gives the same MLS results again).
import type { InboxEntry } from "../api/types";
import type { AccountContext } from "./context";
import { backoffMs, failureOf, type Failure } from "./retry";

export interface EntryHandler {
  // Runs with the lane held. Throws when the entry's effect is not stored.
  handle(entry: InboxEntry): Promise<void>;
  // The instance refused something the entry needed, for good.
  refused(entry: InboxEntry, reason: string): Promise<void>;
  // Optional work ahead of handling these entries in order (a batch), and
  // its end.
  prepare?(entries: InboxEntry[]): Promise<void>;
  endBatch?(stored: boolean): void;
}

export interface InboxHooks {
  // The inbox is held up by an entry that keeps failing, or goes on again.
  waiting(waiting: boolean): void;
  // The instance no longer takes the token.
  signedOut(): void;
}

export const CURSOR = "cur";
const PAGE = 200;
// The most entries handled as one batch. The host keeps the results of the
// last 256 MLS steps (and at most 16 MiB of them), which must hold two
// batches, so that a batch asked again after a crash finds every result of
// it; a batch of 100 also makes the fixed cost of a host call and of the
// writes small beside the messages' own (about a tenth), while the first
// message of a long catch-up is still shown within a fraction of a second.
export const BATCH = 100;
// ... and the most message text in one batch (base64), well inside the half
// of the host's 16 MiB a batch may use.
export const BATCH_TEXT = 4 << 20;

// The keys whose writes a batch holds: the history and the chat list.
const heldInBatch = (key: string) => key === "chats" || key.startsWith("m:");

// The entries from the start of `entries` that go into one batch.
export function batchOf(entries: InboxEntry[]): InboxEntry[] {
  let text = 0;
  let n = 0;
  while (n < entries.length && n < BATCH) {
    text += entries[n].message?.length ?? 0;
    if (n > 0 && text > BATCH_TEXT) break;
    n++;
  }
  return entries.slice(0, n);
}

// An entry that could not be handled now; the drain's callers get its cause.
export class EntryBlocked extends Error {
  readonly cause: unknown;
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause));
    this.name = "EntryBlocked";
    this.cause = cause;
  }
}

export class InboxProcessor {
  private readonly ctx: AccountContext;
  private readonly handler: EntryHandler;
  private readonly hooks: InboxHooks;
  private cursor = 0;
  private loaded = false;
  private queue: InboxEntry[] = [];
  private pumping = false;
  private waiters: Array<() => void> = [];
  private attempts = 0;
  private blocked = false;
  private stopped = false;
  private wakeUp: (() => void) | null = null;

  constructor(ctx: AccountContext, handler: EntryHandler, hooks: InboxHooks) {
    this.ctx = ctx;
    this.handler = handler;
    this.hooks = hooks;
  }

  async load(): Promise<number> {
    if (!this.loaded) {
      const stored = Number(await this.ctx.store.read<number>(CURSOR, 0));
      this.cursor = Number.isSafeInteger(stored) && stored > 0 ? stored : 0;
      this.loaded = true;
    }
    return this.cursor;
  }

  // The last entry handled.
  get position(): number {
    return this.cursor;
  }

  // True while an entry keeps failing and holds the others up.
  get waiting(): boolean {
    return this.blocked;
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

  // The instance may be back (the socket connected): the waiting entry is tried at once.
  resume(): void {
    this.wakeUp?.();
    void this.pump();
  }

  stop(): void {
    this.stopped = true;
    this.wakeUp?.();
  }

  // Resolves once nothing is queued, or the queue waits for a failing entry.
  settled(): Promise<void> {
    if (this.queue.length === 0 || this.blocked || this.stopped) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private wake(): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  private setBlocked(blocked: boolean): void {
    if (blocked === this.blocked) return;
    this.blocked = blocked;
    this.hooks.waiting(blocked);
    if (blocked) this.wake();
  }

  private pause(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        if (this.wakeUp === done) this.wakeUp = null;
        resolve();
      };
      this.wakeUp = done;
      void this.ctx.sleep(ms).then(done);
    });
  }

  private async pump(): Promise<void> {
    if (this.pumping) return;
    this.pumping = true;
    try {
      while (this.queue.length > 0 && !this.stopped) {
        const batch = batchOf(this.queue);
        const failure = await this.ctx.lane.run(() => (batch.length > 1 ? this.handleBatch(batch) : this.handleOne(batch[0])));
        // What was handled leaves the queue, also when the batch stopped early.
        while (this.queue.length > 0 && this.queue[0].seq <= this.cursor) this.queue.shift();
        if (failure === null) continue;
        if (failure.kind === "signedOut") {
          this.stopped = true;
          this.hooks.signedOut();
          break;
        }
        await this.pause(failure.waitMs ?? backoffMs(this.attempts));
      }
    } finally {
      this.pumping = false;
      this.wake();
    }
  }

  // With the lane held: handles one entry unless it was handled already.
  // Null when it is done with (its effect stored, or refused for good).
  private async handleOne(entry: InboxEntry): Promise<Failure | null> {
    try {
      await this.load();
    } catch (error) {
      return this.failed(entry, failureOf(error));
    }
    if (entry.seq <= this.cursor) return null;
    const failure = await this.attempt(entry);
    if (failure !== null) return failure;
    await this.advance(entry.seq);
    return null;
  }

  // With the lane held: handles the entries not handled yet, in order, as
  // one batch. Null when all of them are done with; otherwise the failure
  // of the first that is not, with the ones before it stored and counted.
  private async handleBatch(entries: InboxEntry[]): Promise<Failure | null> {
    try {
      await this.load();
    } catch (error) {
      return this.failed(entries[0], failureOf(error));
    }
    const todo = entries.filter((e) => e.seq > this.cursor);
    if (todo.length === 0) return null;
    let failure: Failure | null = null;
    let done = 0;
    this.ctx.store.hold(heldInBatch);
    this.ctx.events.hold();
    try {
      for (const entry of todo) {
        // The steps ahead run up to the next entry that changes the groups.
        const previous = done > 0 ? todo[done - 1].kind : null;
        if (done === 0 || previous === "welcome" || previous === "removed") await this.handler.prepare?.(todo.slice(done));
        failure = await this.attempt(entry);
        if (failure !== null) break;
        done++;
      }
    } catch (error) {
      failure = this.failed(todo[done], failureOf(error));
    }
    try {
      await this.ctx.store.release();
    } catch (error) {
      // Memory holds no more than storage: the batch is handled again from there.
      this.ctx.history.forgetAll();
      this.ctx.chats.forget();
      this.ctx.events.release(false);
      this.handler.endBatch?.(false);
      return this.failed(todo[0], failureOf(error));
    }
    this.handler.endBatch?.(true);
    this.ctx.events.release(true);
    if (done > 0) await this.advance(todo[done - 1].seq);
    return failure;
  }

  // The entry is handled and its effect stored: the cursor moves past it.
  private async advance(seq: number): Promise<void> {
    this.cursor = seq;
    try {
      await this.ctx.store.write(CURSOR, seq);
    } catch (error) {
      // The entry's result is stored: after a restart it is recognised and skipped.
      this.ctx.log("warn", "chat inbox cursor could not be stored", { seq, error: String(error) });
    }
  }

  // Handles one entry. Null when it is done with (its effect stored, or held
  // in a batch; or refused for good).
  private async attempt(entry: InboxEntry): Promise<Failure | null> {
    try {
      await this.handler.handle(entry);
    } catch (error) {
      const failure = failureOf(error);
      if (failure.kind === "final") {
        this.ctx.log("error", "chat inbox entry refused by the instance", { seq: entry.seq, kind: entry.kind, error: failure.reason });
        try {
          await this.handler.refused(entry, failure.reason);
        } catch (noteError) {
          return this.failed(entry, failureOf(noteError));
        }
      } else {
        return this.failed(entry, failure);
      }
    }
    this.attempts = 0;
    this.setBlocked(false);
    return null;
  }

  private failed(entry: InboxEntry, failure: Failure): Failure {
    this.attempts++;
    this.ctx.log(this.attempts > 1 ? "warn" : "info", "chat inbox entry will be tried again", {
      seq: entry.seq,
      kind: entry.kind,
      attempt: this.attempts,
      error: failure.reason,
    });
    if (failure.kind === "retry") this.setBlocked(true);
    return failure;
  }

  // With the lane held: reads the inbox from the instance up to now and
  // handles every entry not handled yet. An entry that cannot be handled now
  // stops it with the entry's failure (EntryBlocked around its cause), the
  // instance's own failures reach the caller as they are.
  async drainLocked(): Promise<void> {
    await this.load();
    for (;;) {
      const page = await this.ctx.api.inbox(this.cursor, PAGE);
      for (let at = 0; at < page.entries.length; ) {
        const batch = batchOf(page.entries.slice(at));
        at += batch.length;
        const failure = batch.length > 1 ? await this.handleBatch(batch) : await this.handleOne(batch[0]);
        if (failure !== null) {
          if (failure.kind === "signedOut") this.hooks.signedOut();
          throw new EntryBlocked(failure.error ?? failure.reason);
        }
      }
      this.queue = this.queue.filter((e) => e.seq > this.cursor);
      if (!page.more || page.entries.length === 0) {
        if (this.queue.length > 0) void this.pump();
        return;
      }
    }
  }

  // Reads everything waiting, taking the lane.
  drain(): Promise<void> {
    return this.ctx.lane.run(() => this.drainLocked());
  }
}
