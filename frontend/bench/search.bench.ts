// Message search over 100,000 stored messages: 100 chats of 1,000 messages,
// written directly in their stored form (history pages and index, chat
// list) into an in-memory key-value space, then searched through a fresh
// History each run, so every page is read and parsed as after a start.
//
//   cd frontend && npx vitest bench --run bench/search.bench.ts
import { bench, describe } from "vitest";
import { ChatList, type ChatSummary } from "../src/chat/chatList";
import { History, PAGE_SIZE, type ChatMessage } from "../src/chat/history";
import { JsonStore } from "../src/chat/jsonStore";
import { memoryKeyValue } from "../src/chat/kv";
import { searchMessages } from "../src/chat/search";

const CHATS = 100;
const PER_CHAT = 1000;
const WORDS = "the a to and of in is it you that we for on this with be are at have not what was but can do so just all if my your me out up about get like when there will go now how time day see good know".split(" ");
const RARE = "zanzibar";

// A fixed pseudo-random sequence, so every run searches the same history.
let seed = 12345;
const rand = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);

function sentence(n: number): string {
  const words: string[] = [];
  const length = 4 + Math.floor(rand() * 20);
  for (let i = 0; i < length; i++) words.push(WORDS[Math.floor(rand() * WORDS.length)]);
  // One message in 10,000 holds the rare word.
  if (n % 10_000 === 4_321) words.splice(2, 0, RARE);
  return words.join(" ");
}

const kv = memoryKeyValue();
const written = (async () => {
  const chats: ChatSummary[] = [];
  let n = 0;
  for (let cid = 1; cid <= CHATS; cid++) {
    const messages: ChatMessage[] = [];
    for (let i = 0; i < PER_CHAT; i++, n++) {
      const at = 1_700_000_000_000 + n * 1000;
      messages.push({ id: "m" + (n + 1), mid: n + 1, from: 2 + (i % 2), at, text: sentence(n), st: i % 2 ? "sent" : "received", eid: n.toString(16).padStart(32, "0") });
    }
    const pages = Math.ceil(PER_CHAT / PAGE_SIZE);
    for (let p = 0; p < pages; p++) await kv.setItem("m:" + cid + ":" + p, JSON.stringify(messages.slice(p * PAGE_SIZE, (p + 1) * PAGE_SIZE)));
    await kv.setItem("m:" + cid, JSON.stringify({ first: 0, last: pages - 1, count: PER_CHAT }));
    chats.push({ cid, gid: "g" + cid, title: "chat " + cid, members: [], createdBy: 1, state: "active", unread: 0, at: messages[PER_CHAT - 1].at });
  }
  await kv.setItem("chats", JSON.stringify(chats));
})();

async function firstResults(query: string): Promise<number> {
  await written;
  const store = new JsonStore(kv);
  const ctx = { history: new History(store), chats: new ChatList(store) };
  let first = 0;
  let done = false;
  await searchMessages(ctx, query, {
    onHits: (hits) => {
      first = hits.length;
      done = true;
    },
    cancelled: () => done,
  });
  if (first === 0) throw new Error("nothing found for " + query);
  return first;
}

async function allResults(query: string): Promise<number> {
  await written;
  const store = new JsonStore(kv);
  return (await searchMessages({ history: new History(store), chats: new ChatList(store) }, query)).length;
}

describe("search over 100,000 stored messages", () => {
  bench("first results, a common word (newest chat)", () => firstResults("good time").then(() => undefined), { iterations: 20 });
  bench("first results, a rare word (one in 10,000 messages)", () => firstResults(RARE).then(() => undefined), { iterations: 10 });
  bench("all results, the rare word (every chat read)", () => allResults(RARE).then(() => undefined), { iterations: 10 });
  bench("no match (every message read)", () => allResults("nothing-matches-this").then(() => undefined), { iterations: 10 });
});
