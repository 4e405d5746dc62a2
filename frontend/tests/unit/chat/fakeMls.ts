// A stand-in for one device's MLS state that keeps the rules the chat logic
// depends on: a message reads only in the epoch it was made in, each
// message key is used once, a commit is merged by its maker at once and
// moves everyone else only when processed, a Welcome joins only the devices
// it names. Messages are readable JSON in base64, so tests can forge and
// inspect them. Every call checks that no other call of the same device is
// running (one MLS call at a time per account).
//
// As the host does, processing the same message of a group again, or
// joining with the same Welcome again, gives the first result instead of an
// error (a journal of recent results kept with the state); `journal: false`
// is a host without it. A key package marked bad makes adding it fail.
import type { ChatMls } from "../../../src/chat/ports";

interface Group {
  epoch: number;
  members: string[];
  gen: number;
  used: Set<string>;
}

// Into the next epoch, by the maker's own commit or a processed one: the
// epoch's message keys are new, none of them used yet.
function nextEpoch(g: Group): void {
  g.epoch++;
  g.used.clear();
}

type Wire =
  | { t: "app"; gid: string; epoch: number; from: string; gen: number; text: string }
  | { t: "commit"; gid: string; epoch: number; from: string; adds: string[]; removes: string[] }
  | { t: "welcome"; gid: string; epoch: number; members: string[]; to: string[] };

export const enc = (w: Wire): string => btoa(unescape(encodeURIComponent(JSON.stringify(w))));
export const dec = (s: string): Wire => JSON.parse(decodeURIComponent(escape(atob(s))));

// A key package in the RFC 9420 layout, just deep enough for its signature
// key and its basic credential's identity.
export function buildKeyPackage(deviceId: string, signatureKey: Uint8Array, lastResort = false, bad = false): string {
  const bytes: number[] = [];
  const vec = (data: ArrayLike<number>) => {
    if (data.length < 64) bytes.push(data.length);
    else bytes.push(0x40 | (data.length >> 8), data.length & 0xff);
    for (let i = 0; i < data.length; i++) bytes.push(data[i]);
  };
  bytes.push(0, 1, 0, 1);
  vec(crypto.getRandomValues(new Uint8Array(32))); // init key
  vec(new Uint8Array(32).fill(bad ? 0 : 8)); // encryption key
  vec(signatureKey);
  bytes.push(0, 1); // basic
  vec(new TextEncoder().encode(deviceId));
  bytes.push(lastResort ? 1 : 0);
  return btoa(String.fromCharCode(...bytes));
}

const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const JOURNAL_SIZE = 256;

export class FakeMls implements ChatMls {
  readonly groups = new Map<string, Group>();
  // Results by (group, message) or Welcome, oldest first.
  readonly journal = new Map<string, unknown>();
  useJournal: boolean;
  // Welcomes whose key package was used up.
  private readonly joined = new Set<string>();

  constructor(options: { journal?: boolean; batch?: boolean } = {}) {
    this.useJournal = options.journal ?? true;
    if (options.batch === false) this.processIncomingBatch = undefined;
  }

  private remembered<T>(key: string, work: () => T): T {
    if (this.useJournal && this.journal.has(key)) return this.journal.get(key) as T;
    const result = work();
    if (this.useJournal) {
      this.journal.set(key, result);
      if (this.journal.size > JOURNAL_SIZE) this.journal.delete(this.journal.keys().next().value as string);
    }
    return result;
  }
  identity: { deviceId: string; key: string } | null = null;
  calls: string[] = [];
  private busy = false;
  overlapped = false;

  // No call is running.
  get idle(): boolean {
    return !this.busy;
  }
  // Makes the next call of that name fail.
  failNext = new Set<string>();

  private async call<T>(name: string, work: () => T): Promise<T> {
    if (this.busy) this.overlapped = true;
    this.busy = true;
    this.calls.push(name);
    try {
      await tick();
      if (this.failNext.delete(name)) throw new Error("mls: " + name + ": injected failure");
      return work();
    } finally {
      this.busy = false;
    }
  }

  private group(gid: string): Group {
    const g = this.groups.get(gid);
    if (!g) throw new Error("mls: group not found");
    return g;
  }

  private get me(): string {
    if (!this.identity) throw new Error("mls: no identity");
    return this.identity.deviceId;
  }

  createIdentity(deviceId: string) {
    return this.call("createIdentity", () => {
      const key = new Uint8Array(32);
      crypto.getRandomValues(key);
      this.identity = { deviceId, key: b64(key) };
      return { credential: btoa(deviceId), signaturePublicKey: this.identity.key, ciphersuite: 1 };
    });
  }

  getStoredIdentity() {
    return this.call("getStoredIdentity", () =>
      this.identity
        ? { deviceId: this.identity.deviceId, credential: btoa(this.identity.deviceId), signaturePublicKey: this.identity.key, ciphersuite: 1 }
        : null,
    );
  }

  generateKeyPackages(deviceId: string, key: string, _suite: number, count: number, lastResort: boolean) {
    return this.call("generateKeyPackages", () => {
      const raw = Uint8Array.from(atob(key), (c) => c.charCodeAt(0));
      return Array.from({ length: count }, (_, i) => ({
        keyPackageRef: btoa(deviceId + ":" + i),
        keyPackage: buildKeyPackage(deviceId, raw, lastResort),
        isLastResort: lastResort,
      }));
    });
  }

  safetyNumber(localKeys: string[], remoteKeys: string[]) {
    return this.call("safetyNumber", () => {
      const side = (keys: string[]) => [...new Set(keys)].sort().join("|");
      const [a, b] = [side(localKeys), side(remoteKeys)].sort();
      return { digits: a + "/" + b, qrPayload: "" };
    });
  }

  createGroup(_deviceId: string, _key: string, _suite: number, groupId: string) {
    return this.call("createGroup", () => {
      this.groups.set(groupId, { epoch: 0, members: [this.me], gen: 0, used: new Set() });
      return { groupId };
    });
  }

  addMembers(_key: string, _suite: number, groupId: string, keyPackages: string[]) {
    return this.call("addMembers", () => {
      const g = this.group(groupId);
      if (keyPackages.some(isBadPackage)) throw new Error("mls: add members: invalid key package");
      const adds = keyPackages.map(identityOf);
      const commit = enc({ t: "commit", gid: groupId, epoch: g.epoch, from: this.me, adds, removes: [] });
      nextEpoch(g);
      g.members = [...g.members, ...adds];
      const welcome = enc({ t: "welcome", gid: groupId, epoch: g.epoch, members: g.members, to: adds });
      return { commit, welcome, epoch: g.epoch };
    });
  }

  removeMembers(_key: string, _suite: number, groupId: string, deviceIds: string[]) {
    return this.call("removeMembers", () => {
      const g = this.group(groupId);
      const removes = g.members.filter((m) => deviceIds.includes(m));
      if (removes.length === 0) return { commit: "", epoch: g.epoch, removedDeviceIds: [] };
      const commit = enc({ t: "commit", gid: groupId, epoch: g.epoch, from: this.me, adds: [], removes });
      nextEpoch(g);
      g.members = g.members.filter((m) => !removes.includes(m));
      return { commit, epoch: g.epoch, removedDeviceIds: removes };
    });
  }

  joinGroup(welcome: string, expectedKey: string) {
    return this.call("joinGroup", () =>
      this.remembered("w:" + welcome, () => {
        const w = dec(welcome);
        if (w.t !== "welcome" || !w.to.includes(this.me)) throw new Error("mls: join group: no matching welcome");
        if (this.joined.has(welcome)) throw new Error("mls: join group: key package already used");
        if (this.groups.has(w.gid)) throw new Error("mls: join group: group exists");
        this.joined.add(welcome);
        this.groups.set(w.gid, { epoch: w.epoch, members: w.members, gen: 0, used: new Set() });
        return { groupId: w.gid, epoch: w.epoch, leafSignaturePublicKey: expectedKey };
      }),
    );
  }

  deleteGroup(groupId: string) {
    return this.call("deleteGroup", () => {
      this.groups.delete(groupId);
      return true;
    });
  }

  hasGroup = (groupId: string) => this.call("hasGroup", () => this.groups.has(groupId));
  groupEpoch = (groupId: string) => this.call("groupEpoch", () => this.group(groupId).epoch);

  encryptMessage(_key: string, _suite: number, groupId: string, plaintext: string) {
    return this.call("encryptMessage", () => {
      const g = this.group(groupId);
      g.gen++;
      return { ciphertext: enc({ t: "app", gid: groupId, epoch: g.epoch, from: this.me, gen: g.gen, text: plaintext }), epoch: g.epoch };
    });
  }

  processIncoming(groupId: string, message: string) {
    return this.call("processIncoming", () => this.remembered("p:" + groupId + ":" + message, () => this.process(groupId, message)));
  }

  // One call for many messages, in order; each fails on its own and leaves
  // the state as it was for the ones after it. `batch: false` is a host
  // without it.
  processIncomingBatch?: ChatMls["processIncomingBatch"] = (groupIds: string[], messages: string[]) =>
    this.call("processIncomingBatch", () =>
      messages.map((message, i) => {
        try {
          return { ok: true as const, ...this.remembered("p:" + groupIds[i] + ":" + message, () => this.process(groupIds[i], message)) };
        } catch (error) {
          return { ok: false as const, error: error instanceof Error ? error.message : String(error) };
        }
      }),
    );

  private process(groupId: string, message: string) {
    {
      const g = this.group(groupId);
      let w: Wire;
      try {
        w = dec(message);
      } catch {
        throw new Error("mls: process incoming: malformed message");
      }
      if (w.t === "welcome" || w.gid !== groupId) throw new Error("mls: process incoming: not for this group");
      if (w.epoch !== g.epoch) throw new Error(`mls: process incoming: epoch ${w.epoch}, group at ${g.epoch}`);
      if (w.t === "app") {
        const key = w.from + ":" + w.gen;
        if (g.used.has(key)) throw new Error("mls: process incoming: key already used");
        g.used.add(key);
        return { kind: "application", plaintext: w.text, epoch: g.epoch, sender: w.from };
      }
      g.members = [...g.members.filter((m) => !w.removes.includes(m)), ...w.adds];
      nextEpoch(g);
      return { kind: "commit", epoch: g.epoch, sender: w.from };
    }
  }
}

// The identity inside a key package made by buildKeyPackage.
export function identityOf(keyPackage: string): string {
  const bytes = Uint8Array.from(atob(keyPackage), (c) => c.charCodeAt(0));
  let at = 4;
  const skip = () => {
    const first = bytes[at];
    let n = first & 0x3f;
    let size = 1;
    if (first >> 6 === 1) {
      n = n * 256 + bytes[at + 1];
      size = 2;
    }
    at += size;
    const out = bytes.subarray(at, at + n);
    at += n;
    return out;
  };
  skip();
  skip();
  skip();
  at += 2;
  return new TextDecoder().decode(skip());
}

export function isLastResortPackage(keyPackage: string): boolean {
  const bytes = atob(keyPackage);
  return bytes.charCodeAt(bytes.length - 1) === 1;
}

// A package made with `bad`: one the MLS layer refuses to add.
export function isBadPackage(keyPackage: string): boolean {
  const bytes = Uint8Array.from(atob(keyPackage), (c) => c.charCodeAt(0));
  // version, suite, then the init key's length byte and 32 bytes, then the encryption key's.
  return bytes[4 + 1 + 32 + 1] === 0;
}
