// Searching the stored history: which messages match, in what order, and
// that deleted text is never found.
import { describe, expect, it } from "vitest";
import { ChatList, type ChatSummary } from "../../../src/chat/chatList";
import { History, type ChatMessage } from "../../../src/chat/history";
import { JsonStore } from "../../../src/chat/jsonStore";
import { memoryKeyValue } from "../../../src/chat/kv";
import { matchScore, queryWords, searchMessages } from "../../../src/chat/search";
import { newClient, settle } from "./clients";
import { FakeInstance } from "./fakeInstance";

async function stored(chats: Record<number, Array<Partial<ChatMessage> & { text: string }>>) {
  const store = new JsonStore(memoryKeyValue());
  const history = new History(store);
  const list = new ChatList(store);
  let at = 1000;
  for (const [cidText, messages] of Object.entries(chats)) {
    const cid = Number(cidText);
    for (const [i, m] of messages.entries()) await history.append(cid, { id: "m" + cid + "-" + i, from: 2, at: ++at, st: "received", ...m });
    const chat: ChatSummary = { cid, gid: "g", title: "c" + cid, members: [], createdBy: 1, state: "active", unread: 0, at };
    await list.update(cid, (c) => c, () => chat);
  }
  return { history, chats: list };
}

describe("message search", () => {
  it.each([
    ["pasta", "We had PASTA today", 1],
    ["café crème", "un cafe creme, please", 2],
    ["dinner tomorrow", "tomorrow's dinner?", 1],
    ["dinner tomorrow", "dinner tomorrow at 7", 2],
    ["dinner tomorrow", "dinner on friday", 0],
    ["  ", "anything", 0],
  ])("%j in %j scores %d", (query, text, score) => {
    expect(matchScore(text, query.trim().toLowerCase().normalize("NFD").replace(/[\u0300-\u036f]/g, ""), queryWords(query))).toBe(score);
  });

  it("ranks the words as typed first, then newer first, across chats or in one, and skips events and undecryptable ones", async () => {
    const ctx = await stored({
      1: [{ text: "dinner at mine tomorrow" }, { text: "tomorrow: dinner?" }, { text: "dinner tomorrow", st: "event" }],
      2: [{ text: "Dinner tomorrow!" }, { text: "dinner tomorrow", st: "undecryptable" }, { text: "nothing here" }],
    });
    const seen: number[] = [];
    const all = await searchMessages(ctx, "dinner tomorrow", { onHits: (h) => seen.push(h.length) });
    expect(all.map((h) => h.message.text)).toEqual(["Dinner tomorrow!", "tomorrow: dinner?", "dinner at mine tomorrow"]);
    // Told chat by chat, newest chat first.
    expect(seen).toEqual([1, 3]);
    expect((await searchMessages(ctx, "dinner", { cid: 1 })).map((h) => h.cid)).toEqual([1, 1]);
    expect(await searchMessages(ctx, "dinner", { limit: 1 })).toHaveLength(1);
  });

  it("never finds the text of a deleted message", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    await alice.engine.send(cid, "the door code is 4711");
    await settle(instance, alice, bob);
    expect(await searchMessages(bob.engine.ctx, "4711")).toHaveLength(1);
    const sent = (await alice.engine.messages(cid)).stored.find((m) => m.text.includes("4711"));
    await alice.engine.actions.remove(cid, sent as ChatMessage);
    await settle(instance, alice, bob);
    expect(await searchMessages(bob.engine.ctx, "4711")).toEqual([]);
    expect(await searchMessages(alice.engine.ctx, "4711")).toEqual([]);
  });
});
