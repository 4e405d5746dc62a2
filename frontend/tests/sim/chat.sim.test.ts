// A seeded simulation of the chat engine: three to five clients in two
// chats (the smaller one growing now and then) send messages while the fault schedule drawn from the seed fails
// storage writes, answers 5xx, times out, loses answers after the instance
// acted, drops sockets, stops clients between steps and restarts the
// instance. Once the faults stop and everything has settled, every message
// the instance accepted is shown exactly once on every device it went to,
// under the device MLS proved sent it, in each sender's order; nothing is
// shown as undecryptable; every device is at its conversation's epoch, and
// the chat lists agree with the instance.
//
// TV_SIM_SEEDS (a comma-separated list) and TV_SIM_STEPS choose the runs; a
// failing run names its seed, and runs again the same with it.
import { describe, expect, it } from "vitest";
import { decodeEnvelope } from "../../src/chat/envelope";
import { RETRY_MAX_MS } from "../../src/chat/retry";
import { dec } from "../unit/chat/fakeMls";
import { World } from "./world";

const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const seeds: number[] = (env.TV_SIM_SEEDS ?? "1,2,3,4,5")
  .split(",")
  .map((s) => Number(s.trim()))
  .filter((n) => Number.isSafeInteger(n));
const steps = Number(env.TV_SIM_STEPS ?? 2000);
// Short runs of seeds that once went wrong early, kept in the default runs:
// seed 20 stopped for good at its 17th step, which waited for an addition
// that waited for the instance's clock, which only later steps move.
const regressions = [{ seed: 20, steps: 60 }];
const runs = [...seeds.map((seed) => ({ seed, steps })), ...(env.TV_SIM_SEEDS ? [] : regressions)];

async function setUp(world: World): Promise<number[]> {
  const count = 3 + Math.floor(world.rng() * 3);
  for (let i = 0; i < count; i++) await world.addClient("user" + i);
  const [first, second, third] = world.clients;
  const everyone = await first.engine.startChat(world.clients.slice(1).map((c) => c.userId));
  const some = await second.engine.startChat([first.userId, third.userId]);
  await world.settle();
  return [everyone, some];
}

async function step(world: World, chats: number[], n: number): Promise<void> {
  const r = world.rng();
  const client = world.pick(world.clients);
  if (r < 0.55) {
    const cid = world.pick(chats);
    const chat = await client.engine.chat(cid).catch(() => undefined);
    if (!chat || chat.state === "removed") return;
    const text = client.name + "#" + n;
    // The message is queued (or the person is told it could not be), then
    // sent on its own.
    try {
      await client.engine.send(cid, text);
      client.sent.set(cid, [...(client.sent.get(cid) ?? []), text]);
    } catch {
      // storage failed: nothing was queued
    }
  } else if (r < 0.65) {
    await client.crash();
  } else if (r < 0.72) {
    world.instance.dropSocket(world.deviceOf(client));
  } else if (r < 0.74) {
    world.instance.restart();
  } else if (r < 0.85) {
    world.instance.advance(Math.floor(world.rng() * 120_000));
  } else if (r < 0.86) {
    // Someone in the smaller chat adds someone who is not in it yet.
    const cid = chats[1];
    const conv = world.instance.convs.get(cid);
    const outside = world.clients.filter((c) => !conv?.members.includes(c.userId));
    if (outside.length === 0 || !conv?.members.includes(client.userId)) return;
    const newcomer = world.pick(outside);
    // The steps go on meanwhile: carrying the addition out may wait for
    // another device's lease on the instance's clock, which only later steps move.
    void client.engine.addPeople(cid, [{ user_id: newcomer.userId, username: newcomer.name }]).catch(() => undefined);
  }
  for (let i = 0, ticks = 1 + Math.floor(world.rng() * 4); i < ticks; i++) await new Promise((resolve) => setTimeout(resolve, 1));
}

// Faults off; time passes, every client reconnects and compares its chats
// with the instance, until nothing is left to do.
async function quiesce(world: World): Promise<void> {
  world.faults.on = false;
  for (let round = 0; round < 12; round++) {
    world.instance.advance(RETRY_MAX_MS);
    for (const c of world.clients) c.engine.reconnectNow();
    await world.settle();
    for (const c of world.clients) await c.engine.sync().catch(() => undefined);
    await world.settle();
    const waiting = await Promise.all(world.clients.map(async (c) => (await c.engine.messages(0)).pending.length));
    const outboxes = await Promise.all(world.clients.flatMap((c) => [...c.sent.keys()].map(async (cid) => (await c.engine.messages(cid)).pending.length)));
    const requests = [...world.instance.convs.values()].some((conv) => conv.pending.length > 0);
    // Every inbox read through to its end.
    const unread = world.clients.filter((c) => {
      const last = world.instance.inboxes.get(world.deviceOf(c))?.at(-1)?.seq ?? 0;
      return c.engine.waiting || Number(c.stored.get("cur") ?? 0) < last;
    });
    if (!requests && unread.length === 0 && [...waiting, ...outboxes].every((x) => x === 0) && round >= 2) return;
  }
}

async function check(world: World, chats: number[]): Promise<string[]> {
  const problems: string[] = [];
  const byDevice = new Map(world.clients.map((c) => [world.deviceOf(c), c] as const));
  for (const cid of chats) {
    const conv = world.instance.convs.get(cid);
    if (!conv) {
      problems.push(`chat ${cid} is gone on the instance`);
      continue;
    }
    // Each message once per sender and id, going to every device any copy went to.
    const expected = new Map<string, { sender: string; id: string; text: string; to: Set<string> }>();
    for (const a of world.instance.accepted.filter((x) => x.cid === cid)) {
      const wire = dec(a.message) as { from: string; text: string };
      const envelope = decodeEnvelope(wire.text);
      const key = a.sender + "/" + envelope.id;
      const known = expected.get(key) ?? { sender: a.sender, id: envelope.id, text: envelope.text, to: new Set<string>() };
      for (const r of a.recipients) known.to.add(r);
      known.to.add(a.sender);
      expected.set(key, known);
    }
    for (const client of world.clients) {
      const device = world.deviceOf(client);
      const view = await client.engine.messages(cid);
      const chat = await client.engine.chat(cid);
      const member = conv.members.includes(client.userId);
      if (!member) continue;
      const shown = view.stored.filter((m) => m.st !== "event");
      for (const m of shown) if (m.st === "undecryptable") problems.push(`${client.name}: an undecryptable message in chat ${cid}`);
      for (const e of expected.values()) {
        if (!e.to.has(device)) continue;
        const copies = shown.filter((m) => m.eid === e.id && (m.dev === e.sender || (e.sender === device && m.st === "sent")));
        if (copies.length !== 1) problems.push(`${client.name}: "${e.text}" shown ${copies.length} times in chat ${cid}`);
        else if (copies[0].dev !== e.sender) problems.push(`${client.name}: "${e.text}" shown under ${copies[0].dev}`);
      }
      // In each sender's order.
      for (const sender of world.clients) {
        const order = sender.sent.get(cid) ?? [];
        const seen = shown.filter((m) => m.dev === world.deviceOf(sender)).map((m) => m.text);
        const positions = seen.map((t) => order.indexOf(t));
        if (positions.some((p, i) => i > 0 && p < positions[i - 1])) problems.push(`${client.name}: ${sender.name}'s messages out of order in chat ${cid}`);
      }
      // Everything this client sent went out.
      if (view.pending.length > 0) problems.push(`${client.name}: ${view.pending.length} message(s) still pending in chat ${cid} (${view.pending[0].err ?? "waiting"})`);
      for (const text of client.sent.get(cid) ?? []) {
        if (!shown.some((m) => m.text === text && m.st === "sent")) problems.push(`${client.name}: own "${text}" not shown as sent in chat ${cid}`);
      }
      // In step with the conversation, and the chat list agreeing with the instance.
      const epoch = client.mls.groups.get(conv.gid)?.epoch;
      if (!conv.inGroup.has(device) || epoch !== conv.epoch) problems.push(`${client.name}: at epoch ${epoch} of chat ${cid}, conversation at ${conv.epoch}`);
      if (chat?.state !== "active" || chat.gid !== conv.gid) problems.push(`${client.name}: chat ${cid} listed as ${chat?.state}`);
      const listed = (chat?.members ?? []).map((m) => m.user_id).sort();
      if (listed.join() !== [...conv.members].sort().join()) problems.push(`${client.name}: members of chat ${cid} listed as ${listed}`);
    }
    for (const d of conv.inGroup) if (!byDevice.has(d)) problems.push(`unknown device ${d} in chat ${cid}`);
  }
  for (const c of world.clients) if (c.mls.overlapped) problems.push(`${c.name}: two MLS calls at once`);
  return problems;
}

describe("the chat engine under a fault schedule", () => {
  it.each(runs)(
    "keeps every message exactly once, in order, everywhere (seed $seed, $steps steps)",
    async ({ seed, steps }) => {
      const world = new World(seed);
      const chats = await setUp(world);
      world.faults.on = true;
      for (let n = 0; n < steps; n++) await step(world, chats, n);
      await quiesce(world);
      const problems = await check(world, chats);
      const sent = world.clients.reduce((sum, c) => sum + [...c.sent.values()].reduce((s, l) => s + l.length, 0), 0);
      const crashes = world.clients.reduce((sum, c) => sum + c.crashes, 0);
      const accepted = world.instance.accepted.length;
      console.info(`seed ${seed}: ${world.clients.length} clients, ${steps} steps, ${sent} sent, ${accepted} accepted, ${crashes} restarts`);
      if (problems.length > 0) {
        console.error(`seed ${seed} failed (replay with TV_SIM_SEEDS=${seed} TV_SIM_STEPS=${steps}); ${sent} sent, ${crashes} restarts:\n` + problems.slice(0, 30).join("\n"));
      }
      expect(problems, `seed ${seed}`).toEqual([]);
    },
    600_000,
  );
});
