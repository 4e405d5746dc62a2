// No message lost, shown twice or held up for good when storage, the
// instance or the answers fail at the worst moment, and each message shown
// under the sender MLS proved.
import { describe, expect, it } from "vitest";
import { ApiError, UnreachableError } from "../../../src/api/http";
import { REFUSED_SENDER_TEXT, UNDECRYPTABLE_TEXT } from "../../../src/chat/entries";
import { encodeEnvelope } from "../../../src/chat/envelope";
import type { KeyValue } from "../../../src/chat/kv";
import { RETRY_MAX_MS } from "../../../src/chat/retry";
import { newClient, settle, texts, type Client } from "./clients";
import { FakeInstance } from "./fakeInstance";
import { buildKeyPackage, enc } from "./fakeMls";

const deviceOf = (instance: FakeInstance, c: Client) => instance.deviceFor(c.token) as string;
const state = async (c: Client, cid: number) => (await c.engine.chat(cid))?.state;

// Lets every pause before a retry run out, then everything settle.
async function settleWithRetries(instance: FakeInstance, ...clients: Client[]): Promise<void> {
  for (let i = 0; i < 4; i++) {
    await settle(instance, ...clients);
    instance.advance(RETRY_MAX_MS);
  }
  await settle(instance, ...clients);
}

// Storage whose writes of keys passing `breaks` fail while `broken.on`.
function breakable(breaks: (key: string) => boolean) {
  const broken = { on: false };
  const wrap = (kv: KeyValue): KeyValue => ({
    getItem: (k) => kv.getItem(k),
    removeItem: (k) => kv.removeItem(k),
    setItem: async (k, v) => {
      if (broken.on && breaks(k)) throw new Error("disk full");
      await kv.setItem(k, v);
    },
  });
  return { broken, wrap };
}

const isHistoryPage = (k: string) => /^m:\d+:\d+$/.test(k);

describe("a message decrypted once", () => {
  it.each([
    ["a host that keeps its results", true],
    ["a host that does not", false],
  ])("is shown after its history write failed, with %s", async (_name, journal) => {
    const instance = new FakeInstance();
    const { broken, wrap } = breakable(isHistoryPage);
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob", wrap, { journal });
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    broken.on = true;
    await alice.engine.send(cid, "kept");
    await alice.engine.send(cid, "after it");
    await settle(instance, alice, bob);
    // Held up, in order, while storage fails.
    expect(await texts(bob, cid)).toEqual([]);
    expect(bob.engine.waiting).toBe(true);
    broken.on = false;
    await settleWithRetries(instance, alice, bob);
    expect(await texts(bob, cid)).toEqual(["kept", "after it"]);
    expect(bob.engine.waiting).toBe(false);
  });

  it("is shown once when the app stopped after the host saved it and before the page stored it", async () => {
    const instance = new FakeInstance();
    const { broken, wrap } = breakable(isHistoryPage);
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob", wrap);
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    broken.on = true;
    await alice.engine.send(cid, "across the restart");
    await settle(instance, alice, bob);
    expect(bob.mls.calls.filter((c) => c === "processIncoming").length).toBe(1);
    broken.on = false;
    await bob.restart();
    await settleWithRetries(instance, alice, bob);
    expect(await texts(bob, cid)).toEqual(["across the restart"]);
  });

  it("joins through a Welcome whose chat could not be stored at first", async () => {
    const instance = new FakeInstance();
    const { broken, wrap } = breakable((k) => k === "chats");
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob", wrap, { journal: false });
    broken.on = true;
    const cid = await alice.engine.startChat([bob.userId]);
    await alice.engine.send(cid, "welcome");
    await settle(instance, alice, bob);
    broken.on = false;
    await settleWithRetries(instance, alice, bob);
    expect(await state(bob, cid)).toBe("active");
    expect(await texts(bob, cid)).toEqual(["welcome"]);
    expect(bob.mls.calls.filter((c) => c === "joinGroup").length).toBe(1);
  });
});

// Storage that counts the writes of each key while `counting.on`.
function counted() {
  const counting = { on: false, writes: new Map<string, number>() };
  const wrap = (kv: KeyValue): KeyValue => ({
    getItem: (k) => kv.getItem(k),
    removeItem: (k) => kv.removeItem(k),
    setItem: async (k, v) => {
      if (counting.on) counting.writes.set(k, (counting.writes.get(k) ?? 0) + 1);
      await kv.setItem(k, v);
    },
  });
  return { counting, wrap };
}

describe("catching up on waiting entries", () => {
  it.each([
    ["in batches", true],
    ["one at a time, on a host without batches", false],
  ])("shows them in order with a bad message and a commit among them, %s", async (_name, batch) => {
    const instance = new FakeInstance();
    const { counting, wrap } = counted();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob", wrap, { batch });
    const carol = await newClient(instance, "carol");
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    bob.engine.stop();
    await alice.engine.send(cid, "one");
    await settle(instance, alice);
    instance.forgeMessage(cid, deviceOf(instance, alice), "not even base64!");
    await alice.engine.send(cid, "two");
    await settle(instance, alice, carol);
    // The commit moves the epoch: what comes after it reads only after it.
    await alice.engine.addPeople(cid, [{ user_id: carol.userId, username: "carol" }]);
    await settle(instance, alice, carol);
    await alice.engine.send(cid, "three");
    await carol.engine.send(cid, "four");
    await settle(instance, alice, carol);
    const processed = bob.mls.calls.length;
    counting.on = true;
    await bob.restart();
    await settle(instance, alice, bob, carol);
    expect(await texts(bob, cid)).toEqual(["one", UNDECRYPTABLE_TEXT, "two", "three", "four"]);
    expect(await state(bob, cid)).toBe("active");
    const calls = bob.mls.calls.slice(processed);
    // The history page, its index and the cursor written once for all of them.
    expect(counting.writes.get("m:" + cid + ":0")).toBe(1);
    expect(counting.writes.get("m:" + cid)).toBe(1);
    expect(counting.writes.get("cur")).toBe(1);
    if (batch) {
      // One host call for all of them.
      expect(calls.filter((c) => c === "processIncomingBatch").length).toBe(1);
      expect(calls.filter((c) => c === "processIncoming").length).toBe(0);
    } else {
      expect(calls.filter((c) => c === "processIncoming").length).toBe(6);
    }
    // And on from there, one message at a time.
    await alice.engine.send(cid, "five");
    await settle(instance, alice, bob, carol);
    expect((await texts(bob, cid)).slice(-1)).toEqual(["five"]);
  });

  it("keeps the order across batches and chats", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const first = await alice.engine.startChat([bob.userId]);
    const second = await bob.engine.startChat([alice.userId]);
    await settle(instance, alice, bob);
    bob.engine.stop();
    const sent = new Map<number, string[]>([
      [first, []],
      [second, []],
    ]);
    for (let i = 0; i < 130; i++) {
      const cid = i % 3 === 0 ? second : first;
      await alice.engine.send(cid, "m" + i);
      sent.get(cid)?.push("m" + i);
    }
    await settle(instance, alice);
    const processed = bob.mls.calls.length;
    await bob.restart();
    await settle(instance, alice, bob);
    expect(await texts(bob, first)).toEqual(sent.get(first));
    expect(await texts(bob, second)).toEqual(sent.get(second));
    expect(bob.mls.calls.slice(processed).filter((c) => c === "processIncomingBatch").length).toBe(2);
  });

  it.each([
    ["a host that keeps its results", true],
    ["a host that does not", false],
  ])("stores a batch whose storing failed at first, with %s", async (_name, journal) => {
    const instance = new FakeInstance();
    const { broken, wrap } = breakable(isHistoryPage);
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob", wrap, { journal });
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    bob.engine.stop();
    for (const t of ["x", "y", "z"]) await alice.engine.send(cid, t);
    await settle(instance, alice);
    broken.on = true;
    await bob.restart();
    await settle(instance, alice, bob);
    expect(bob.engine.waiting).toBe(true);
    expect(await texts(bob, cid)).toEqual([]);
    broken.on = false;
    await settleWithRetries(instance, alice, bob);
    // The results taken are used again, not asked for again.
    expect(await texts(bob, cid)).toEqual(["x", "y", "z"]);
    expect(bob.mls.calls.filter((c) => c === "processIncomingBatch").length).toBe(1);
  });

  it("shows a batch once when the app stopped after the host saved it and before the page stored it", async () => {
    const instance = new FakeInstance();
    const { broken, wrap } = breakable(isHistoryPage);
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob", wrap);
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    bob.engine.stop();
    for (const t of ["a", "b", "c"]) await alice.engine.send(cid, t);
    await settle(instance, alice);
    broken.on = true;
    await bob.restart();
    await settle(instance, alice, bob);
    // The host took the batch (its keys are used up); the page could not store it.
    expect(bob.mls.calls.filter((c) => c === "processIncomingBatch").length).toBe(1);
    expect(await texts(bob, cid)).toEqual([]);
    expect(bob.engine.waiting).toBe(true);
    broken.on = false;
    await bob.restart();
    await settleWithRetries(instance, alice, bob);
    // Asked again, the host gave the same results: each shown once, in order.
    expect(await texts(bob, cid)).toEqual(["a", "b", "c"]);
    await alice.engine.send(cid, "d");
    await settle(instance, alice, bob);
    expect(await texts(bob, cid)).toEqual(["a", "b", "c", "d"]);
  });
});

describe("the instance failing while the socket is up", () => {
  it.each([
    ["cannot be reached", () => new UnreachableError("The instance cannot be reached (timed out).")],
    ["has a fault", () => new ApiError(500, "The instance had a problem (500). Please try again.", null)],
    ["asks for a pause", () => new ApiError(429, "slow down", { error: "slow down", retry_after_ms: 2000 })],
  ])("holds a Welcome whose conversation read fails (it %s) and joins later", async (_name, error) => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    let failures = 3;
    instance.fault = (route, phase, token) => (token === bob.token && route === "conversation" && phase === "before" && failures-- > 0 ? error() : null);
    const cid = await alice.engine.startChat([bob.userId]);
    await alice.engine.send(cid, "are you in?");
    await settleWithRetries(instance, alice, bob);
    expect(failures).toBeLessThan(0);
    expect(await state(bob, cid)).toBe("active");
    expect(await texts(bob, cid)).toEqual(["are you in?"]);
    expect(instance.connectedSockets()).toBe(2);
  });

  it("keeps a message the instance answered with a fault and sends it later", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    instance.failNext("postMessage", "before", () => new ApiError(503, "busy", null), 2);
    await alice.engine.send(cid, "through a fault");
    await settleWithRetries(instance, alice, bob);
    expect(await texts(bob, cid)).toEqual(["through a fault"]);
    expect((await alice.engine.messages(cid)).pending).toEqual([]);
  });
});

describe("a message sent again", () => {
  it("after a lost answer and a change of the group is shown once everywhere", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const carol = await newClient(instance, "carol");
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    // The instance takes alice's message and the answer is lost; then it
    // cannot be reached by her until bob has added carol: the epoch has
    // moved on, and alice's copy has to be encrypted anew.
    let posts = 0;
    let away = true;
    const lost = () => new UnreachableError("The instance cannot be reached (connection reset).");
    instance.fault = (route, phase, token) => {
      if (route !== "postMessage" || token !== alice.token) return null;
      if (phase === "after") return posts === 1 ? lost() : null;
      return ++posts > 1 && away ? lost() : null;
    };
    await alice.engine.send(cid, "only once");
    await settle(instance, alice, bob);
    await bob.engine.addPeople(cid, [{ user_id: carol.userId, username: "carol" }]);
    await settle(instance, alice, bob, carol);
    away = false;
    await settleWithRetries(instance, alice, bob, carol);
    const copies = (instance.inboxes.get(deviceOf(instance, bob)) ?? []).filter((e) => e.kind === "application");
    expect(copies.length).toBe(2);
    expect(copies[0].message).not.toBe(copies[1].message);
    expect(await texts(bob, cid)).toEqual(["only once"]);
    expect(await texts(alice, cid)).toEqual(["only once"]);
    expect(await state(carol, cid)).toBe("active");
    expect(await texts(carol, cid)).toEqual(["only once"]);
  });
});

describe("senders", () => {
  it("are the devices MLS proved; a message the instance puts under another member is refused", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const carol = await newClient(instance, "carol");
    const cid = await alice.engine.startChat([bob.userId, carol.userId]);
    await settle(instance, alice, bob, carol);
    await alice.engine.send(cid, "from alice");
    await settle(instance, alice, bob, carol);
    const gid = (await bob.engine.chat(cid))?.gid as string;
    const epoch = bob.mls.groups.get(gid)?.epoch as number;
    const written = enc({ t: "app", gid, epoch, from: deviceOf(instance, alice), gen: 99, text: encodeEnvelope("from carol?", [], "ab") });
    instance.forgeMessage(cid, deviceOf(instance, carol), written);
    await settle(instance, alice, bob, carol);
    const stored = (await bob.engine.messages(cid)).stored;
    expect(stored.filter((m) => m.st !== "event").map((m) => [m.text, m.from, m.dev])).toEqual([["from alice", alice.userId, deviceOf(instance, alice)]]);
    expect(stored.some((m) => m.st === "event" && m.text === REFUSED_SENDER_TEXT)).toBe(true);
    expect(stored.some((m) => m.text === UNDECRYPTABLE_TEXT)).toBe(false);
  });
});

describe("adding devices", () => {
  it("adds everyone else when one device's key package is refused, and shows who could not be added", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const carol = await newClient(instance, "carol");
    const dave = await newClient(instance, "dave");
    const daves = instance.devices.get(deviceOf(instance, dave));
    if (!daves) throw new Error("no device");
    daves.kps = daves.kps.map(() => buildKeyPackage(daves.id, new Uint8Array(32), false, true));
    const stock = daves.kps.length;
    const cid = await alice.engine.startChat([bob.userId, carol.userId, dave.userId]);
    await settle(instance, alice, bob, carol, dave);
    expect([await state(bob, cid), await state(carol, cid)]).toEqual(["active", "active"]);
    expect(await state(dave, cid)).not.toBe("active");
    expect((await alice.engine.chat(cid))?.notAdded).toEqual([dave.userId]);
    // At most one package went on each device that tried (3); asked again
    // at once (a request entry, a sync), dave's device rests instead of
    // giving up another.
    const askAgain = async () => {
      for (const c of [alice, bob, carol]) await c.engine.sync();
      await settle(instance, alice, bob, carol, dave);
    };
    await askAgain();
    const left = daves.kps.length;
    expect(stock - left).toBeGreaterThanOrEqual(1);
    expect(stock - left).toBeLessThanOrEqual(3);
    await askAgain();
    expect(daves.kps.length).toBe(left);
    // Good packages again: after the rest dave is added, and no longer shown.
    daves.kps = daves.kps.map(() => buildKeyPackage(daves.id, Uint8Array.from(atob(dave.mls.identity?.key as string), (c) => c.charCodeAt(0))));
    instance.advance(60 * 60_000);
    await alice.engine.sync();
    await settle(instance, alice, bob, carol, dave);
    expect(await state(dave, cid)).toBe("active");
    expect((await alice.engine.chat(cid))?.notAdded).toBeUndefined();
  });
});
