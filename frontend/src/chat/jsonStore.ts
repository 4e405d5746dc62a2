// JSON values under keys of the account's key-value space, with every
// operation on one key done in the order it was asked for: the host runs
// bound calls side by side, so two writes of the same key sent one after the
// other could otherwise land in either order and leave the older value.
// Reads wait for the writes asked for before them; `update` reads, changes
// and writes one key with nothing else of that key in between.
//
// Writes can be held: while a hold lasts, the keys it picks are written to
// memory only (reads see them at once) and release() stores each of them
// once. Work that changes the same few keys many times in a row (a run of
// inbox entries) then costs one write per key instead of one per change.
import type { KeyValue } from "./kv";

interface Hold {
  picks: (key: string) => boolean;
  // Every key an operation under the hold was asked for.
  touched: Set<string>;
  // The held value of each key changed; null for a removal.
  values: Map<string, string | null>;
}

export class JsonStore {
  readonly kv: KeyValue;
  private readonly tails = new Map<string, Promise<unknown>>();
  private holding: Hold | null = null;

  constructor(kv: KeyValue) {
    this.kv = kv;
  }

  private queue<T>(key: string, work: () => Promise<T>): Promise<T> {
    const before = this.tails.get(key) ?? Promise.resolve();
    const result = before.then(work, work);
    const tail = result.then(
      () => undefined,
      () => undefined,
    );
    this.tails.set(key, tail);
    void tail.then(() => {
      if (this.tails.get(key) === tail) this.tails.delete(key);
    });
    return result;
  }

  // The hold that takes this key's operation, decided when it is asked for:
  // an operation asked for before release() is part of what it stores.
  private holdOf(key: string): Hold | null {
    const hold = this.holding;
    if (!hold || !hold.picks(key)) return null;
    hold.touched.add(key);
    return hold;
  }

  private async readNow<T>(key: string, fallback: T, hold: Hold | null): Promise<T> {
    const text = hold?.values.has(key) ? (hold.values.get(key) as string | null) : await this.kv.getItem(key);
    if (text === null) return fallback;
    try {
      return JSON.parse(text) as T;
    } catch {
      return fallback;
    }
  }

  private put(key: string, text: string | null, hold: Hold | null): Promise<void> {
    if (hold) {
      hold.values.set(key, text);
      return Promise.resolve();
    }
    return text === null ? this.kv.removeItem(key) : this.kv.setItem(key, text);
  }

  read<T>(key: string, fallback: T): Promise<T> {
    const hold = this.holdOf(key);
    return this.queue(key, () => this.readNow(key, fallback, hold));
  }

  // The value is taken as it is now, not when its turn comes.
  write(key: string, value: unknown): Promise<void> {
    const text = JSON.stringify(value);
    const hold = this.holdOf(key);
    return this.queue(key, () => this.put(key, text, hold));
  }

  remove(key: string): Promise<void> {
    const hold = this.holdOf(key);
    return this.queue(key, () => this.put(key, null, hold));
  }

  // Reads, changes and writes the key in one turn; `change` returns null
  // for "nothing to write". The value stored afterwards.
  update<T>(key: string, fallback: T, change: (value: T) => T | null): Promise<T> {
    const hold = this.holdOf(key);
    return this.queue(key, async () => {
      const value = await this.readNow(key, fallback, hold);
      const next = change(value);
      if (next === null) return value;
      await this.put(key, JSON.stringify(next), hold);
      return next;
    });
  }

  // Holds the writes of the keys `picks` chooses until release().
  hold(picks: (key: string) => boolean): void {
    if (this.holding) throw new Error("storage: writes are held already");
    this.holding = { picks, touched: new Set(), values: new Map() };
  }

  // Stores every key the hold changed, once each, after whatever was asked
  // of that key before; operations asked for from now on go to storage. It
  // throws the first failure once every write has ended; keys whose write
  // failed keep their stored value.
  async release(): Promise<void> {
    const hold = this.holding;
    if (!hold) return;
    this.holding = null;
    // Queued now, each behind the held operations of its key and ahead of
    // anything asked for later.
    const writes = [...hold.touched].map((key) =>
      this.queue(key, async () => {
        if (!hold.values.has(key)) return;
        const text = hold.values.get(key) as string | null;
        await (text === null ? this.kv.removeItem(key) : this.kv.setItem(key, text));
      }),
    );
    const ended = await Promise.allSettled(writes);
    const failed = ended.find((e): e is PromiseRejectedResult => e.status === "rejected");
    if (failed) throw failed.reason;
  }
}
