// JSON values under keys of the account's key-value space, with every
// operation on one key done in the order it was asked for: the host runs
// bound calls side by side, so two writes of the same key sent one after the
// other could otherwise land in either order and leave the older value.
// Reads wait for the writes asked for before them; `update` reads, changes
// and writes one key with nothing else of that key in between.
import type { KeyValue } from "./kv";

export class JsonStore {
  readonly kv: KeyValue;
  private readonly tails = new Map<string, Promise<unknown>>();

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

  private async readNow<T>(key: string, fallback: T): Promise<T> {
    const text = await this.kv.getItem(key);
    if (text === null) return fallback;
    try {
      return JSON.parse(text) as T;
    } catch {
      return fallback;
    }
  }

  read<T>(key: string, fallback: T): Promise<T> {
    return this.queue(key, () => this.readNow(key, fallback));
  }

  // The value is taken as it is now, not when its turn comes.
  write(key: string, value: unknown): Promise<void> {
    const text = JSON.stringify(value);
    return this.queue(key, () => this.kv.setItem(key, text));
  }

  remove(key: string): Promise<void> {
    return this.queue(key, () => this.kv.removeItem(key));
  }

  // Reads, changes and writes the key in one turn; `change` returns null
  // for "nothing to write". The value stored afterwards.
  update<T>(key: string, fallback: T, change: (value: T) => T | null): Promise<T> {
    return this.queue(key, async () => {
      const value = await this.readNow(key, fallback);
      const next = change(value);
      if (next === null) return value;
      await this.kv.setItem(key, JSON.stringify(next));
      return next;
    });
  }
}
