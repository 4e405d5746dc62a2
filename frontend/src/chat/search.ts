// Searching the decrypted messages kept on this device, in every chat or in
// one. A message matches when it holds every word of the query (case and
// accents aside); one holding the words as typed, side by side, ranks above
// one holding them apart, and newer above older. Chats are searched newest
// first and the hits of each chat are told as soon as it is done, so the
// first results show before the last chat has been read.
import type { ChatSummary } from "./chatList";
import type { AccountContext } from "./context";
import type { ChatMessage } from "./history";

export interface SearchHit {
  cid: number;
  message: ChatMessage;
  // 2: the query as typed; 1: all its words.
  score: number;
}

export const MAX_HITS = 200;

// Lower case without accents, so "Café" finds "cafe".
// (Most text is plain ASCII, which needs only the lower case.)
export function foldText(text: string): string {
  const lower = text.toLowerCase();
  return NOT_ASCII.test(lower) ? lower.normalize("NFD").replace(/[\u0300-\u036f]/g, "") : lower;
}
const NOT_ASCII = /[^\u0000-\u007f]/;

export function queryWords(query: string): string[] {
  return [...new Set(foldText(query).split(/\s+/).filter((w) => w !== ""))];
}

// The score of a text for the query, 0 when it does not match.
export function matchScore(text: string, phrase: string, words: string[]): number {
  if (words.length === 0 || text === "") return 0;
  const folded = foldText(text);
  for (const w of words) if (!folded.includes(w)) return 0;
  return words.length > 1 && folded.includes(phrase) ? 2 : 1;
}

// Best first: the query as typed, then newer.
export function rankHits(hits: SearchHit[]): SearchHit[] {
  return [...hits].sort((a, b) => b.score - a.score || b.message.at - a.message.at);
}

export interface SearchOptions {
  // Only this chat.
  cid?: number;
  // Told the hits of each chat as it is done (all hits so far, ranked).
  onHits?: (hits: SearchHit[]) => void;
  // Stops the search (a newer query replaced it).
  cancelled?: () => boolean;
  limit?: number;
}

export async function searchMessages(ctx: Pick<AccountContext, "history" | "chats">, query: string, options: SearchOptions = {}): Promise<SearchHit[]> {
  const words = queryWords(query);
  if (words.length === 0) return [];
  const phrase = foldText(query.trim()).replace(/\s+/g, " ");
  const limit = options.limit ?? MAX_HITS;
  const chats: ChatSummary[] = (await ctx.chats.all()).filter((c) => options.cid === undefined || c.cid === options.cid);
  chats.sort((a, b) => b.at - a.at);
  let hits: SearchHit[] = [];
  for (const chat of chats) {
    if (options.cancelled?.() || hits.length >= limit) break;
    const found: SearchHit[] = [];
    await ctx.history.scan(chat.cid, (page) => {
      for (let i = page.length - 1; i >= 0; i--) {
        const m = page[i];
        if (m.st === "event" || m.st === "undecryptable" || m.del) continue;
        const score = matchScore(m.text, phrase, words);
        if (score > 0) found.push({ cid: chat.cid, message: m, score });
      }
      return hits.length + found.length < limit && !options.cancelled?.();
    });
    if (found.length === 0) continue;
    hits = rankHits([...hits, ...found]).slice(0, limit);
    options.onHits?.(hits);
  }
  return hits;
}
