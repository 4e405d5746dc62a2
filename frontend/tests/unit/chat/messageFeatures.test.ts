// Replies, edits, deletions, reactions and read receipts between real chat
// engines through the in-memory instance.
import { describe, expect, it } from "vitest";
import { deliveryLine, deliveryState } from "../../../src/chat/messageActions";
import type { MessageKind } from "../../../src/chat/messageKinds";
import type { Outbox } from "../../../src/chat/outbox";
import { newClient, settle, texts, type Client } from "./clients";
import { FakeInstance } from "./fakeInstance";
import { dec } from "./fakeMls";

async function chatOfTwo() {
  const instance = new FakeInstance();
  const alice = await newClient(instance, "alice");
  const bob = await newClient(instance, "bob");
  const cid = await alice.engine.startChat([bob.userId]);
  await settle(instance, alice, bob);
  return { instance, alice, bob, cid };
}

const stored = async (c: Client, cid: number) => (await c.engine.messages(cid)).stored.filter((m) => m.st !== "event");
const find = async (c: Client, cid: number, text: string) => {
  const m = (await stored(c, cid)).find((x) => x.text === text);
  if (!m) throw new Error("no message " + text);
  return m;
};
// What goes out without the page's own checks (a peer that does not keep them).
const sendRaw = async (c: Client, cid: number, kind: MessageKind) => {
  const outbox = (c.engine as unknown as { outbox: Outbox }).outbox;
  await outbox.add(cid, "", [], kind);
  await outbox.flush();
};

describe("message features between two people", () => {
  it("replies quote the original's sender and excerpt on both sides", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    await alice.engine.send(cid, "Dinner tonight?");
    await settle(instance, alice, bob);
    const original = await find(bob, cid, "Dinner tonight?");
    await bob.engine.send(cid, "Sure, at six.", [], original);
    await settle(instance, alice, bob);
    for (const c of [alice, bob]) {
      const reply = await find(c, cid, "Sure, at six.");
      expect(reply.re).toEqual({ id: original.eid, from: alice.userId, name: "alice", x: "Dinner tonight?" });
    }
  });

  it("edits and deletions change the sender's message everywhere, and nobody else's", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    await alice.engine.send(cid, "see you at 6");
    await alice.engine.send(cid, "bring the secret recipe");
    await settle(instance, alice, bob);
    await bob.engine.send(cid, "which recipe?", [], await find(bob, cid, "bring the secret recipe"));
    await bob.engine.send(cid, "6 is fine", [], await find(bob, cid, "see you at 6"));
    await settle(instance, alice, bob);
    await alice.engine.actions.edit(cid, await find(alice, cid, "see you at 6"), "see you at 7");
    await alice.engine.actions.remove(cid, await find(alice, cid, "bring the secret recipe"));
    // Already shown here before it went out.
    expect(await texts(alice, cid)).toEqual(["see you at 7", "", "which recipe?", "6 is fine"]);
    await settle(instance, alice, bob);
    const seen = await stored(bob, cid);
    expect(seen.map((m) => [m.text, !!m.ed, !!m.del])).toEqual([
      ["see you at 7", true, false],
      ["", false, true],
      ["which recipe?", false, false],
      ["6 is fine", false, false],
    ]);
    // Quotes follow: the edited text, and nothing of the deleted one.
    for (const c of [alice, bob]) {
      expect((await find(c, cid, "6 is fine")).re).toMatchObject({ x: "see you at 7" });
      expect((await find(c, cid, "which recipe?")).re).toMatchObject({ x: "", del: true });
    }
    // The deleted text is gone from storage.
    expect([...bob.kv.map].filter(([, v]) => v.includes("secret recipe")).map(([k]) => k)).toEqual([]);
    expect([...alice.kv.map].filter(([, v]) => v.includes("secret recipe")).map(([k]) => k)).toEqual([]);

    // Bob may not change Alice's message, even when his page is bypassed.
    const target = seen[0];
    expect(bob.engine.actions.canChange(target)).toBe(false);
    await sendRaw(bob, cid, { kind: "edit", ref: target.eid as string, body: "forged" });
    await sendRaw(bob, cid, { kind: "delete", ref: target.eid as string });
    await settle(instance, alice, bob);
    expect(await texts(alice, cid)).toEqual(["see you at 7", "", "which recipe?", "6 is fine"]);
    expect(alice.logs.some((l) => l.message.includes("not the sender's message"))).toBe(true);
    // None of these shows as a message of its own.
    expect((await alice.engine.messages(cid)).pending).toEqual([]);
  });

  it("reactions count who reacted, and one's own toggles", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    await alice.engine.send(cid, "we won");
    await settle(instance, alice, bob);
    await bob.engine.actions.react(cid, await find(bob, cid, "we won"), "🎉");
    await alice.engine.actions.react(cid, await find(alice, cid, "we won"), "🎉");
    await alice.engine.actions.react(cid, await find(alice, cid, "we won"), "👍");
    await settle(instance, alice, bob);
    for (const c of [alice, bob]) expect((await find(c, cid, "we won")).rx).toEqual({ "🎉": expect.arrayContaining([alice.userId, bob.userId]), "👍": [alice.userId] });
    await alice.engine.actions.react(cid, await find(alice, cid, "we won"), "👍");
    await settle(instance, alice, bob);
    for (const c of [alice, bob]) expect(Object.keys((await find(c, cid, "we won")).rx ?? {})).toEqual(["🎉"]);
  });

  it("tells 'read up to' once per reading, not once per message, and not at all when turned off", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    const receiptsFrom = (c: Client) =>
      [...instance.inboxes.values()].flat().filter((e) => e.kind === "application" && e.sender_user_id === c.userId && (dec(e.message as string) as { text: string }).text.includes('"kind":"receipt"'));
    for (const t of ["one", "two", "three"]) await alice.engine.send(cid, t);
    await settle(instance, alice, bob);
    const others = [bob.userId];
    const state = async () => {
      const view = await alice.engine.messages(cid);
      return view.stored.map((m) => deliveryState(m, view.marks, others));
    };
    expect(await state()).toEqual(["sent", "sent", "sent"]);
    await bob.engine.markRead(cid);
    await bob.engine.markRead(cid);
    await settle(instance, alice, bob);
    expect(await state()).toEqual(["read", "read", "read"]);
    expect(receiptsFrom(bob)).toHaveLength(1);

    // Messages arriving while the chat is on screen are read at once.
    bob.inView.add(cid);
    await alice.engine.send(cid, "four");
    await settle(instance, alice, bob);
    expect((await state())[3]).toBe("read");
    expect(receiptsFrom(bob)).toHaveLength(2);

    await bob.engine.actions.setReceiptsOn(false);
    await alice.engine.send(cid, "five");
    await settle(instance, alice, bob);
    await bob.engine.markRead(cid);
    await settle(instance, alice, bob);
    expect((await state())[4]).toBe("sent");
    expect(receiptsFrom(bob)).toHaveLength(2);
  });

  it.each([
    [{}, [2], "✓ Sent"],
    [{ 2: 5 }, [2], "✓✓ Read"],
    [{ 2: 4 }, [2], "✓ Sent"],
    [{ 2: 9, 3: 1 }, [2, 3, 4], "✓ Read by 1 of 3"],
    [{ 2: 9, 3: 5, 4: 5 }, [2, 3, 4], "✓✓ Read"],
  ])("with read marks %j of %j, one's message 5 shows %j", (marks, others, line) => {
    expect(deliveryLine({ id: "m5", mid: 5, from: 1, at: 0, text: "x", st: "sent" }, marks, others)).toBe(line);
  });
});
