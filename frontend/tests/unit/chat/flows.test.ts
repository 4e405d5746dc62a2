// The chat logic end to end against an in-memory instance with the real
// one's delivery rules and a fake MLS state per device.
import { describe, expect, it } from "vitest";
import { KEY_PACKAGE_REPLACE_AFTER_MS, KEY_PACKAGE_TARGET } from "../../../src/chat/device";
import { UNDECRYPTABLE_TEXT } from "../../../src/chat/entries";
import type { KeyValue } from "../../../src/chat/kv";
import { newClient, settle, texts, type Client } from "./clients";
import { FakeInstance } from "./fakeInstance";
import { dec, enc } from "./fakeMls";

async function chatOfTwo() {
  const instance = new FakeInstance();
  const alice = await newClient(instance, "alice");
  const bob = await newClient(instance, "bob");
  const cid = await alice.engine.startChat([bob.userId]);
  await settle(instance, alice, bob);
  return { instance, alice, bob, cid };
}

const deviceOf = (instance: FakeInstance, c: Client) => instance.deviceFor(c.token) as string;
const state = async (c: Client, cid: number) => (await c.engine.chat(cid))?.state;

describe("a chat between two people", () => {
  it("is set up through the lease, carries messages both ways in order, and keeps them decrypted", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    expect(await state(bob, cid)).toBe("active");
    expect(instance.convs.get(cid)?.inGroup.size).toBe(2);

    await alice.engine.send(cid, "hi bob");
    await alice.engine.send(cid, "are you there?");
    await settle(instance, alice, bob);
    await bob.engine.send(cid, "hi alice");
    await settle(instance, alice, bob);

    expect(await texts(alice, cid)).toEqual(["hi bob", "are you there?", "hi alice"]);
    expect(await texts(bob, cid)).toEqual(["hi bob", "are you there?", "hi alice"]);
    const bobView = await bob.engine.messages(cid);
    expect(bobView.stored.map((m) => m.st)).toEqual(["event", "received", "received", "sent"]);
    expect(bobView.stored[0].text).toBe("alice added you");
    expect(bobView.pending).toEqual([]);
    // The chat list: the last message and one unread per message not on screen.
    const summary = await bob.engine.chat(cid);
    expect(summary?.last?.text).toBe("hi alice");
    expect(summary?.unread).toBe(2);
    // The envelope went through MLS exactly as specified.
    const posted = instance.inboxes.get(deviceOf(instance, bob))?.find((e) => e.kind === "application");
    expect((dec(posted?.message as string) as { text: string }).text).toMatch(/^\{"v":1,"text":"hi bob","id":"[0-9a-f]{32}"\}$/);
    // One MLS call at a time on each device.
    expect(alice.mls.overlapped).toBe(false);
    expect(bob.mls.overlapped).toBe(false);
  });

  it("sends a new message with one group lookup and one encryption, and checks the epoch of one made earlier", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    const sendCalls = () => alice.mls.calls.filter((c) => ["hasGroup", "groupEpoch", "encryptMessage"].includes(c));
    const before = sendCalls().length;
    await alice.engine.send(cid, "each agent run counts");
    await settle(instance, alice, bob);
    expect(sendCalls().slice(before)).toEqual(["hasGroup", "encryptMessage"]);
    expect(await texts(bob, cid)).toEqual(["each agent run counts"]);

    // A ciphertext whose post went unanswered while the instance was away is
    // sent as it is at its epoch.
    instance.setOffline(true);
    await alice.engine.send(cid, "made before the outage");
    await settle(instance, alice, bob);
    expect(sendCalls().slice(before + 2)).toEqual(["hasGroup", "encryptMessage"]);
    const mid = sendCalls().length;
    instance.setOffline(false);
    await settle(instance, alice, bob);
    expect(sendCalls().slice(mid)).toEqual(["hasGroup", "groupEpoch"]);
    expect(await texts(bob, cid)).toEqual(["each agent run counts", "made before the outage"]);
  });

  it("stores the cursor only after the entry's result is stored", async () => {
    const instance = new FakeInstance();
    const writes: string[] = [];
    const recording = (kv: KeyValue): KeyValue => ({
      getItem: (k) => kv.getItem(k),
      removeItem: (k) => kv.removeItem(k),
      setItem: async (k, v) => {
        writes.push(k === "cur" ? "cur=" + v : k);
        await kv.setItem(k, v);
      },
    });
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob", recording);
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    writes.length = 0;
    await alice.engine.send(cid, "one");
    await settle(instance, alice, bob);
    const page = writes.findIndex((w) => w.startsWith("m:" + cid + ":"));
    const cursor = writes.findIndex((w) => w.startsWith("cur="));
    expect(page).toBeGreaterThanOrEqual(0);
    expect(cursor).toBeGreaterThan(page);
    expect(bob.kv.map.get("cur")).toBe(String(instance.inboxes.get(deviceOf(instance, bob))?.at(-1)?.seq));
  });

  it("marks a message that cannot be decrypted and goes on with the next", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    instance.forgeMessage(cid, deviceOf(instance, alice), enc({ t: "app", gid: "x", epoch: 1, from: "x", gen: 1, text: "?" }));
    instance.forgeMessage(cid, deviceOf(instance, alice), "not even base64!");
    await alice.engine.send(cid, "after the bad ones");
    await settle(instance, alice, bob);
    expect(await texts(bob, cid)).toEqual([UNDECRYPTABLE_TEXT, UNDECRYPTABLE_TEXT, "after the bad ones"]);
    expect(await state(bob, cid)).toBe("active");
  });

  it("shows a message once when it arrives twice or is sent again after a lost answer", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    await alice.engine.send(cid, "once");
    await settle(instance, alice, bob);
    const first = instance.inboxes.get(deviceOf(instance, bob))?.at(-1)?.seq as number;
    instance.redeliver(deviceOf(instance, bob), first);
    // The instance takes the next message but its answer never arrives:
    // the same ciphertext goes again and is recognised at bob's.
    instance.loseNextAnswer = 1;
    await alice.engine.send(cid, "answer lost");
    await settle(instance, alice, bob);
    const copies = instance.inboxes.get(deviceOf(instance, bob))?.filter((e) => e.kind === "application").map((e) => e.message);
    expect(copies?.length).toBe(4);
    expect(copies?.[2]).toBe(copies?.[3]);
    expect(await texts(bob, cid)).toEqual(["once", "answer lost"]);
    expect(await texts(alice, cid)).toEqual(["once", "answer lost"]);
    expect((await alice.engine.messages(cid)).pending).toEqual([]);
  });

  it("keeps messages pending while the instance is unreachable and sends them in order when it is back", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    instance.setOffline(true);
    for (const t of ["one", "two", "three"]) await alice.engine.send(cid, t);
    await settle(instance, alice, bob);
    expect((await alice.engine.messages(cid)).pending.map((p) => p.text)).toEqual(["one", "two", "three"]);
    expect(await texts(bob, cid)).toEqual([]);
    expect(alice.engine.connection).toBe("offline");
    instance.setOffline(false);
    await settle(instance, alice, bob);
    expect(await texts(bob, cid)).toEqual(["one", "two", "three"]);
    expect(await texts(alice, cid)).toEqual(["one", "two", "three"]);
    expect((await alice.engine.messages(cid)).pending).toEqual([]);
  });

  it("holds a message back while another device commits, and sends it after", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    // Bob holds the lease (his commit is on its way): alice's message is refused for now.
    await instance.api(() => bob.token).takeLease(cid, instance.convs.get(cid)?.epoch as number);
    instance.leaseGivesWayAfter = 3;
    await alice.engine.send(cid, "during the lease");
    await settle(instance, alice, bob);
    expect(await texts(bob, cid)).toEqual(["during the lease"]);
    expect((await alice.engine.messages(cid)).pending).toEqual([]);
  });

  it("keeps its history over a restart and reads only what came after it", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    await alice.engine.send(cid, "before");
    await settle(instance, alice, bob);
    bob.engine.stop();
    await alice.engine.send(cid, "while bob was away");
    await settle(instance, alice);
    const processed = bob.mls.calls.filter((c) => c === "processIncoming").length;
    await bob.restart();
    await settle(instance, alice, bob);
    expect(await texts(bob, cid)).toEqual(["before", "while bob was away"]);
    expect(bob.mls.calls.filter((c) => c === "processIncoming").length).toBe(processed + 1);
    expect(bob.mls.calls.filter((c) => c === "createIdentity").length).toBe(1);
  });
});

describe("membership", () => {
  it("adds a third person, and a removed person reads nothing new", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    const carol = await newClient(instance, "carol");
    await alice.engine.addPeople(cid, [{ user_id: carol.userId, username: "carol" }]);
    await settle(instance, alice, bob, carol);
    expect(await state(carol, cid)).toBe("active");
    await alice.engine.send(cid, "hello all");
    await settle(instance, alice, bob, carol);
    expect(await texts(carol, cid)).toEqual(["hello all"]);
    expect(await texts(bob, cid)).toEqual(["hello all"]);
    expect((await bob.engine.messages(cid)).stored.some((m) => m.st === "event" && m.text === "alice added carol")).toBe(true);

    const gid = (await carol.engine.chat(cid))?.gid as string;
    await alice.engine.removePerson(cid, { user_id: carol.userId, username: "carol" });
    await settle(instance, alice, bob, carol);
    expect(await state(carol, cid)).toBe("removed");
    expect(carol.mls.groups.has(gid)).toBe(false);
    expect(instance.convs.get(cid)?.inGroup.has(deviceOf(instance, carol))).toBe(false);
    await bob.engine.send(cid, "carol is gone");
    await settle(instance, alice, bob, carol);
    expect(await texts(alice, cid)).toEqual(["hello all", "carol is gone"]);
    expect(await texts(carol, cid)).toEqual(["hello all"]);
    await carol.engine.send(cid, "can I still write?");
    await settle(instance, alice, bob, carol);
    expect((await carol.engine.messages(cid)).pending[0].err).toBe("You are no longer in this chat.");
  });

  it("never posts a refused commit again: the device asks to be re-added and rejoins through a Welcome", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    const carol = await newClient(instance, "carol");
    // Alice's lease runs out before her commit arrives.
    instance.expiredLeases.add(deviceOf(instance, alice));
    await alice.engine.addPeople(cid, [{ user_id: carol.userId, username: "carol" }]);
    instance.expiredLeases.clear();
    const aliceAdds = alice.mls.calls.filter((c) => c === "addMembers").length;
    await settle(instance, alice, bob, carol);
    expect(alice.mls.calls.filter((c) => c === "addMembers").length).toBe(aliceAdds);
    // Bob carried out both: alice's re-add and carol's add.
    expect(bob.mls.calls).toContain("removeMembers");
    expect(await state(alice, cid)).toBe("active");
    expect(await state(carol, cid)).toBe("active");
    await alice.engine.send(cid, "back in step");
    await settle(instance, alice, bob, carol);
    expect(await texts(bob, cid)).toContain("back in step");
    expect(await texts(carol, cid)).toEqual(["back in step"]);
  });

  it("ignores a Welcome for a group it already holds at that epoch", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    const welcome = instance.inboxes.get(deviceOf(instance, bob))?.find((e) => e.kind === "welcome");
    instance.redeliver(deviceOf(instance, bob), welcome?.seq as number);
    await settle(instance, alice, bob);
    expect(bob.mls.calls.filter((c) => c === "joinGroup").length).toBe(1);
    await alice.engine.send(cid, "still fine");
    await settle(instance, alice, bob);
    expect(await texts(bob, cid)).toEqual(["still fine"]);
  });

  it("brings back a device that lost its MLS state", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    await alice.engine.send(cid, "before the loss");
    await settle(instance, alice, bob);
    await bob.restart({ freshMls: true });
    await settle(instance, alice, bob);
    expect(await state(bob, cid)).toBe("active");
    await alice.engine.send(cid, "after the loss");
    await settle(instance, alice, bob);
    await bob.engine.send(cid, "I am back");
    await settle(instance, alice, bob);
    expect(await texts(bob, cid)).toEqual(["before the loss", "after the loss", "I am back"]);
    expect(await texts(alice, cid)).toEqual(["before the loss", "after the loss", "I am back"]);
  });
});

describe("key packages", () => {
  it("publishes a stock with one last-resort package, tops it up when low and replaces it when old", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const device = instance.devices.get(deviceOf(instance, alice));
    expect(device?.kps.length).toBe(KEY_PACKAGE_TARGET);
    expect(device?.lastResort).not.toBeNull();

    // Others claim most of them; at the next connection the stock is refilled.
    const api = instance.api(() => alice.token);
    for (let i = 0; i < 12; i++) await api.claimKeyPackages({ deviceIds: [device?.id as string] });
    expect(device?.kps.length).toBe(8);
    instance.clock += 11 * 60_000;
    instance.setOffline(true);
    instance.setOffline(false);
    await settle(instance, alice);
    expect(device?.kps.length).toBe(KEY_PACKAGE_TARGET);

    const before = [...(device?.kps ?? [])];
    instance.clock += KEY_PACKAGE_REPLACE_AFTER_MS + 1;
    instance.setOffline(true);
    instance.setOffline(false);
    await settle(instance, alice);
    expect(device?.kps.length).toBe(KEY_PACKAGE_TARGET);
    expect(device?.kps.some((k) => before.includes(k))).toBe(false);
  });
});
