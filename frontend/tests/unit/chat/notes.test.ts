// Notes about who came and went, on every member's device: where the commit
// that made the change sits in the history, once, and kept over a restart.
import { describe, expect, it } from "vitest";
import type { User } from "../../../src/api/types";
import { newClient, settle, type Client } from "./clients";
import { FakeInstance } from "./fakeInstance";

const user = (c: Client): User => ({ user_id: c.userId, username: c.name });

// Messages and notes as one list, notes marked.
async function lines(client: Client, cid: number): Promise<string[]> {
  const view = await client.engine.messages(cid);
  return view.stored.map((m) => (m.st === "event" ? "* " + m.text : m.text));
}

async function threeOfUs() {
  const instance = new FakeInstance();
  const alice = await newClient(instance, "alice");
  const bob = await newClient(instance, "bob");
  const carol = await newClient(instance, "carol");
  const cid = await alice.engine.startChat([bob.userId]);
  await settle(instance, alice, bob, carol);
  return { instance, alice, bob, carol, cid };
}

describe("membership notes", () => {
  it("reach a member who reads the commits later, in their place, even when its chat list was refreshed first", async () => {
    const { instance, alice, bob, carol, cid } = await threeOfUs();
    await alice.engine.send(cid, "before");
    await settle(instance, alice, bob, carol);
    // Bob is away at each change; his catch-up takes the instance's member
    // list before it reads his inbox.
    const away = async (change: () => Promise<void>) => {
      bob.engine.stop();
      await change();
      await settle(instance, alice, carol);
      instance.clock += 60_000;
      await bob.engine.sync();
      await bob.restart();
      await settle(instance, alice, bob, carol);
    };
    await away(() => alice.engine.addPeople(cid, [user(carol)]));
    await alice.engine.send(cid, "with carol");
    await settle(instance, alice, bob, carol);
    await away(() => alice.engine.removePerson(cid, user(carol)));
    await alice.engine.send(cid, "after");
    await settle(instance, alice, bob, carol);

    expect(await lines(bob, cid)).toEqual(["* alice added you", "before", "* alice added carol", "with carol", "* alice removed carol", "after"]);
    expect(await lines(alice, cid)).toEqual(["before", "* You added carol", "with carol", "* You removed carol", "after"]);
    // Back to two, the chat keeps its senders' names, carol's too.
    const summary = await bob.engine.chat(cid);
    expect([summary?.group, summary?.former?.map((u) => u.username)]).toEqual([true, ["carol"]]);
    // The note carries the time of the commit, not of the reading.
    const commits = instance.inboxes.get(instance.deviceFor(bob.token) as string)?.filter((e) => e.kind === "commit") ?? [];
    const notes = (await bob.engine.messages(cid)).stored.filter((m) => m.st === "event").slice(1);
    expect(notes.map((n) => n.at)).toEqual(commits.slice(-2).map((e) => e.created_at));
  });

  it("are made once by a member carrying out another's request, and not again for the one who asked", async () => {
    const { instance, alice, bob, carol, cid } = await threeOfUs();
    // Alice asks from a device that goes away before it commits: bob's device carries it out.
    alice.engine.stop();
    await instance.api(() => alice.token).addMembers(cid, [carol.userId]);
    await settle(instance, bob, carol);
    expect(instance.convs.get(cid)?.inGroup.has(instance.deviceFor(carol.token) as string)).toBe(true);
    expect(await lines(bob, cid)).toEqual(["* alice added you", "* carol joined the chat"]);
    expect(await lines(carol, cid)).toEqual(["* bob added you"]);

    // Alice's own device reads bob's commit: the change was made by bob.
    await alice.restart();
    await settle(instance, alice, bob, carol);
    expect(await lines(alice, cid)).toEqual(["* bob added carol"]);

    // Whoever asks notes it at once; its own commit, and everything after, adds nothing.
    await bob.engine.removePerson(cid, user(carol));
    await settle(instance, alice, bob, carol);
    await bob.engine.send(cid, "just us");
    await settle(instance, alice, bob, carol);
    await alice.restart();
    await bob.restart();
    await settle(instance, alice, bob, carol);
    expect(await lines(bob, cid)).toEqual(["* alice added you", "* carol joined the chat", "* You removed carol", "just us"]);
    expect(await lines(alice, cid)).toEqual(["* bob added carol", "* bob removed carol", "just us"]);
  });

  it.each([
    // who goes, how, and what the others read
    { how: "leaves", note: "carol left the chat" },
    { how: "is removed by alice", note: "alice removed carol" },
  ])("tell that carol $how", async ({ how, note }) => {
    const { instance, alice, bob, carol, cid } = await threeOfUs();
    await alice.engine.addPeople(cid, [user(carol)]);
    await settle(instance, alice, bob, carol);
    if (how === "leaves") await carol.engine.leave(cid);
    else await alice.engine.removePerson(cid, user(carol));
    await settle(instance, alice, bob, carol);
    expect((await lines(bob, cid)).at(-1)).toBe("* " + note);
    if (how === "leaves") expect((await lines(alice, cid)).at(-1)).toBe("* " + note);
  });

  it("are kept with the history over a restart and are not made again after it", async () => {
    const { instance, alice, bob, carol, cid } = await threeOfUs();
    await alice.engine.addPeople(cid, [user(carol)]);
    await settle(instance, alice, bob, carol);
    await bob.restart();
    await settle(instance, alice, bob, carol);
    const dave = await newClient(instance, "dave");
    await alice.engine.addPeople(cid, [user(dave)]);
    await settle(instance, alice, bob, carol, dave);
    await bob.restart();
    await settle(instance, alice, bob, carol, dave);
    expect(await lines(bob, cid)).toEqual(["* alice added you", "* alice added carol", "* alice added dave"]);
    expect(await lines(carol, cid)).toEqual(["* alice added you", "* alice added dave"]);
    expect(await lines(dave, cid)).toEqual(["* alice added you"]);
  });
});
