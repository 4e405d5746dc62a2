// Changes made side by side to the chat list, the outbox, the history and
// the known device keys all reach storage, the later ones last, even when
// storage finishes an earlier write after a later one.
import { describe, expect, it } from "vitest";
import type { ClaimedKeyPackage } from "../../../src/api/types";
import { ChatList, type ChatSummary } from "../../../src/chat/chatList";
import type { AccountContext } from "../../../src/chat/context";
import { Emitter } from "../../../src/chat/events";
import { History } from "../../../src/chat/history";
import { JsonStore } from "../../../src/chat/jsonStore";
import { memoryKeyValue, type KeyValue } from "../../../src/chat/kv";
import { Outbox } from "../../../src/chat/outbox";
import { rememberDeviceKeys } from "../../../src/chat/safety";
import { buildKeyPackage } from "./fakeMls";

// Storage that takes a while over the first write of every key and answers
// the others at once, as a host running calls side by side may.
function lateFirstWrites(): KeyValue & { map: Map<string, string> } {
  const inner = memoryKeyValue();
  const seen = new Set<string>();
  return {
    map: inner.map,
    getItem: (k) => inner.getItem(k),
    removeItem: (k) => inner.removeItem(k),
    async setItem(k, v) {
      if (!seen.has(k)) {
        seen.add(k);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      await inner.setItem(k, v);
    },
  };
}

function contextOver(kv: KeyValue): AccountContext {
  const store = new JsonStore(kv);
  return { store, kv, now: () => 1, events: new Emitter() } as unknown as AccountContext;
}

const chat: ChatSummary = { cid: 1, gid: "g", title: "", members: [], createdBy: 1, state: "joining", unread: 0, at: 1 };
const claimed = (deviceId: string): ClaimedKeyPackage => ({
  user_id: 2,
  device_id: deviceId,
  key_package: buildKeyPackage(deviceId, new Uint8Array(32).fill(deviceId.charCodeAt(1))),
  last_resort: false,
  remaining: 5,
});

type Case = [string, (ctx: AccountContext) => Promise<unknown>, (ctx: AccountContext) => Promise<unknown>];

const cases: Case[] = [
  [
    "the chat list",
    async (ctx) => {
      const list = new ChatList(ctx.store);
      await list.update(1, (c) => c, () => chat);
      await Promise.all([list.update(1, (c) => ({ ...c, title: "named" })), list.update(1, (c) => ({ ...c, state: "active" }))]);
    },
    async (ctx) => {
      const c = await new ChatList(ctx.store).get(1);
      return [c?.title, c?.state];
    },
  ],
  [
    "the outbox",
    async (ctx) => {
      const outbox = new Outbox(ctx, { drainLocked: async () => undefined });
      await Promise.all([outbox.add(1, "one"), outbox.add(1, "two"), outbox.add(1, "three")]);
    },
    async (ctx) => (await new Outbox(ctx, { drainLocked: async () => undefined }).all()).map((i) => i.text),
  ],
  [
    "the history",
    async (ctx) => {
      const history = new History(ctx.store);
      const message = (n: number) => ({ id: "m" + n, from: 2, at: n, text: "t" + n, st: "received" as const });
      await Promise.all([history.append(1, message(1)), history.append(1, message(2)), history.append(1, message(3))]);
    },
    async (ctx) => (await new History(ctx.store).load(1)).map((m) => m.text),
  ],
  [
    "the device keys",
    async (ctx) => {
      await Promise.all([rememberDeviceKeys(ctx, [claimed("d1")]), rememberDeviceKeys(ctx, [claimed("d2")])]);
    },
    async (ctx) => Object.keys(await ctx.store.read<Record<string, string>>("sk", {})).sort(),
  ],
];

const expected: Record<string, unknown> = {
  "the chat list": ["named", "active"],
  "the outbox": ["one", "two", "three"],
  "the history": ["t1", "t2", "t3"],
  "the device keys": ["d1", "d2"],
};

describe("one key written from two places", () => {
  it.each(cases)("keeps every change of %s, in order", async (name, change, read) => {
    const kv = lateFirstWrites();
    await change(contextOver(kv));
    // A fresh reader sees only what storage holds.
    expect(await read(contextOver(memoryKeyValue(kv.map)))).toEqual(expected[name]);
  });
});
