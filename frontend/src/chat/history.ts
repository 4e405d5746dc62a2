// The decrypted messages of each chat, kept on this device: MLS keys are
// used once, so a message that was decrypted can never be decrypted again
// and its text has to be stored. Each chat's messages are kept in pages of
// PAGE_SIZE under short keys ("m:" + chat + ":" + page, with an index under
// "m:" + chat), so adding a message rewrites one small page, not the whole
// history. Where storage has a quota (browser storage), only the newest
// QUOTA_LIMIT messages of a chat are kept.
import type { AttachmentRecord } from "./envelope";
import type { JsonStore } from "./jsonStore";

export type MessageState = "sent" | "received" | "undecryptable" | "event";

export interface ChatMessage {
  // "m" + the instance's message id; events get "e" + a local number.
  id: string;
  // The instance's message id.
  mid?: number;
  // The outbox id of one of our own messages.
  lid?: string;
  // Sender's user id (0 for events).
  from: number;
  at: number;
  text: string;
  att?: AttachmentRecord[];
  st: MessageState;
  // Short digest of the ciphertext, to recognise a copy sent again.
  h?: string;
  // The message's own id from its envelope, and the device MLS showed had
  // sent it: a message is shown once per (device, id).
  eid?: string;
  dev?: string;
  // A reply: the quoted message's envelope id, its sender and an excerpt.
  re?: { id: string; from: number; name: string; x: string; del?: true };
  // When its sender last edited it.
  ed?: number;
  // Deleted by its sender: its text and attachments are gone.
  del?: true;
  // Reactions: emoji to the users who reacted with it.
  rx?: Record<string, number[]>;
}

interface PageIndex {
  first: number;
  last: number;
  count: number;
}

export const PAGE_SIZE = 100;
export const QUOTA_LIMIT = 1000;

const indexKey = (cid: number) => "m:" + cid;
const pageKey = (cid: number, page: number) => "m:" + cid + ":" + page;

export class History {
  private readonly store: JsonStore;
  private readonly quotaBound: () => Promise<boolean>;
  private readonly indexes = new Map<number, PageIndex>();
  private readonly pages = new Map<string, ChatMessage[]>();
  // Changes of one chat run one after the other.
  private readonly turns = new Map<number, Promise<unknown>>();

  constructor(store: JsonStore, quotaBound: () => Promise<boolean> = async () => false) {
    this.store = store;
    this.quotaBound = quotaBound;
  }

  // Runs a change of the chat after the ones asked for before it. When it
  // fails, what is kept in memory of the chat is dropped, so that memory
  // never holds more than storage.
  private turn<T>(cid: number, work: () => Promise<T>): Promise<T> {
    const before = this.turns.get(cid) ?? Promise.resolve();
    const guarded = async () => {
      try {
        return await work();
      } catch (error) {
        this.forgetCached(cid);
        throw error;
      }
    };
    const result = before.then(guarded, guarded);
    const tail = result.then(
      () => undefined,
      () => undefined,
    );
    this.turns.set(cid, tail);
    void tail.then(() => {
      if (this.turns.get(cid) === tail) this.turns.delete(cid);
    });
    return result;
  }

  // Drops everything kept in memory: storage may hold less than it (held
  // writes that could not be stored).
  forgetAll(): void {
    this.indexes.clear();
    this.pages.clear();
  }

  private forgetCached(cid: number): void {
    this.indexes.delete(cid);
    const prefix = pageKey(cid, 0).slice(0, -1);
    for (const key of [...this.pages.keys()]) if (key.startsWith(prefix)) this.pages.delete(key);
  }

  private async index(cid: number): Promise<PageIndex> {
    let index = this.indexes.get(cid);
    if (!index) {
      index = await this.store.read<PageIndex>(indexKey(cid), { first: 0, last: 0, count: 0 });
      this.indexes.set(cid, index);
    }
    return index;
  }

  private async page(cid: number, n: number): Promise<ChatMessage[]> {
    const key = pageKey(cid, n);
    let page = this.pages.get(key);
    if (!page) {
      page = await this.store.read<ChatMessage[]>(key, []);
      this.pages.set(key, page);
    }
    return page;
  }

  // Every stored message of the chat, oldest first.
  async load(cid: number): Promise<ChatMessage[]> {
    const index = await this.index(cid);
    if (index.count === 0) return [];
    const reads: Promise<ChatMessage[]>[] = [];
    for (let n = index.first; n <= index.last; n++) reads.push(this.page(cid, n));
    return (await Promise.all(reads)).flat();
  }

  // Whether one of the newest messages (the last two pages) passes the test:
  // where a copy of a message sent again would be found.
  async findRecent(cid: number, test: (m: ChatMessage) => boolean): Promise<boolean> {
    const index = await this.index(cid);
    if (index.count === 0) return false;
    for (let n = index.last; n >= Math.max(index.first, index.last - 1); n--) if ((await this.page(cid, n)).some(test)) return true;
    return false;
  }

  // The newest page: where a message that was just stored would be found.
  async recent(cid: number): Promise<ChatMessage[]> {
    const index = await this.index(cid);
    if (index.count === 0) return [];
    const last = await this.page(cid, index.last);
    if (last.length >= 10 || index.last === index.first) return last;
    return [...(await this.page(cid, index.last - 1)), ...last];
  }

  append(cid: number, message: ChatMessage): Promise<void> {
    return this.turn(cid, () => this.appendNow(cid, message));
  }

  private async appendNow(cid: number, message: ChatMessage): Promise<void> {
    const index = { ...(await this.index(cid)) };
    let n = index.last;
    let page = index.count === 0 ? [] : await this.page(cid, n);
    if (page.length >= PAGE_SIZE) {
      n++;
      page = [];
    }
    const next = [...page, message];
    await this.store.write(pageKey(cid, n), next);
    this.pages.set(pageKey(cid, n), next);
    if (index.count === 0) index.first = n;
    index.last = n;
    index.count++;
    await this.store.write(indexKey(cid), index);
    this.indexes.set(cid, index);
    if (index.count > QUOTA_LIMIT && (await this.quotaBound())) await this.trim(cid, QUOTA_LIMIT);
  }

  // Keeps the newest `keep` messages.
  private async trim(cid: number, keep: number): Promise<void> {
    const index = { ...(await this.index(cid)) };
    let excess = index.count - keep;
    while (excess > 0 && index.first < index.last) {
      const page = await this.page(cid, index.first);
      if (page.length <= excess) {
        await this.store.remove(pageKey(cid, index.first));
        this.pages.delete(pageKey(cid, index.first));
        excess -= page.length;
        index.count -= page.length;
        index.first++;
      } else {
        const rest = page.slice(excess);
        await this.store.write(pageKey(cid, index.first), rest);
        this.pages.set(pageKey(cid, index.first), rest);
        index.count -= excess;
        excess = 0;
      }
    }
    await this.store.write(indexKey(cid), index);
    this.indexes.set(cid, index);
  }

  // Replaces the stored message with the same id (a state change).
  update(cid: number, message: ChatMessage): Promise<boolean> {
    return this.turn(cid, () => this.updateNow(cid, message));
  }

  private async updateNow(cid: number, message: ChatMessage): Promise<boolean> {
    const index = await this.index(cid);
    for (let n = index.last; n >= index.first && index.count > 0; n--) {
      const page = await this.page(cid, n);
      const at = page.findIndex((m) => m.id === message.id);
      if (at < 0) continue;
      const next = page.slice();
      next[at] = message;
      await this.store.write(pageKey(cid, n), next);
      this.pages.set(pageKey(cid, n), next);
      return true;
    }
    return false;
  }

  // Changes the newest stored message that passes the test (an edit, a
  // reaction); the changed message, or null when none passes or the change
  // gives null.
  change(cid: number, test: (m: ChatMessage) => boolean, change: (m: ChatMessage) => ChatMessage | null): Promise<ChatMessage | null> {
    return this.turn(cid, async () => {
      const index = await this.index(cid);
      for (let n = index.last; n >= index.first && index.count > 0; n--) {
        const page = await this.page(cid, n);
        const at = page.findIndex(test);
        if (at < 0) continue;
        const changed = change(page[at]);
        if (!changed) return null;
        const next = page.slice();
        next[at] = changed;
        await this.store.write(pageKey(cid, n), next);
        this.pages.set(pageKey(cid, n), next);
        return changed;
      }
      return null;
    });
  }

  // Changes every stored message that passes the test; how many changed.
  changeEvery(cid: number, test: (m: ChatMessage) => boolean, change: (m: ChatMessage) => ChatMessage): Promise<number> {
    return this.turn(cid, async () => {
      const index = await this.index(cid);
      let changed = 0;
      for (let n = index.last; n >= index.first && index.count > 0; n--) {
        const page = await this.page(cid, n);
        if (!page.some(test)) continue;
        const next = page.map((m) => (test(m) ? (changed++, change(m)) : m));
        await this.store.write(pageKey(cid, n), next);
        this.pages.set(pageKey(cid, n), next);
      }
      return changed;
    });
  }

  // The newest stored message that passes the test, over the whole history.
  async find(cid: number, test: (m: ChatMessage) => boolean): Promise<ChatMessage | null> {
    const index = await this.index(cid);
    for (let n = index.last; n >= index.first && index.count > 0; n--) {
      const page = await this.page(cid, n);
      for (let i = page.length - 1; i >= 0; i--) if (test(page[i])) return page[i];
    }
    return null;
  }

  // Visits the stored pages of the chat newest first, until the visit says
  // stop. Pages not read before are read without being kept, so a search
  // over every chat does not keep every history in memory.
  async scan(cid: number, visit: (page: ChatMessage[]) => boolean | void): Promise<void> {
    const index = this.indexes.get(cid) ?? (await this.store.read<PageIndex>(indexKey(cid), { first: 0, last: 0, count: 0 }));
    for (let n = index.last; n >= index.first && index.count > 0; n--) {
      const page = this.pages.get(pageKey(cid, n)) ?? (await this.store.read<ChatMessage[]>(pageKey(cid, n), []));
      if (visit(page) === false) return;
    }
  }

  removeChat(cid: number): Promise<void> {
    return this.turn(cid, () => this.removeNow(cid));
  }

  private async removeNow(cid: number): Promise<void> {
    const index = await this.index(cid);
    if (index.count > 0) for (let n = index.first; n <= index.last; n++) await this.store.remove(pageKey(cid, n));
    await this.store.remove(indexKey(cid));
    for (let n = index.first; n <= index.last; n++) this.pages.delete(pageKey(cid, n));
    this.indexes.delete(cid);
  }
}

// A 53-bit digest of a text (cyrb53), as 14 hex digits: enough to recognise
// the same ciphertext arriving twice.
export function shortDigest(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  const n = 4294967296 * (2097151 & h2) + (h1 >>> 0);
  return n.toString(16).padStart(14, "0");
}
