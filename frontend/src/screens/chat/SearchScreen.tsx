// Searching messages kept on this device: in every chat, or in one
// (?cid=). Results show as each chat is read, the words marked; a result
// opens its chat at that message.
import { useEffect, useRef, useState } from "preact/hooks";
import { isSignedIn } from "../../account/session";
import { chatName, type ChatSummary } from "../../chat/chatList";
import type { ChatEngine } from "../../chat/engine";
import { useChatEngine, useChats } from "../../chat/hooks";
import { excerpt } from "../../chat/messageKinds";
import { queryWords, searchMessages, type SearchHit } from "../../chat/search";
import type { ScreenProps } from "../../routing/routeTypes";
import { push } from "../../routing/history";
import { ScreenHeader } from "../../ui/parts";
import { requestReveal } from "./chatIntent";
import { dayLabel, timeOfDay } from "./format";
import { Marked } from "./MessageText";
import { chatPath } from "./routes";
import { SignedOutNotice } from "./SignedOutNotice";
import "./chat.css";

// The part of a long text around its first hit.
function around(text: string, words: string[]): string {
  const lower = text.toLowerCase();
  const at = Math.min(...words.map((w) => lower.indexOf(w)).filter((i) => i >= 0), text.length);
  const start = at > 60 ? text.lastIndexOf(" ", at - 40) + 1 : 0;
  return (start > 0 ? "…" : "") + excerpt(text.slice(start), 160);
}

export function SearchScreen({ query }: Partial<ScreenProps>) {
  const engine = useChatEngine();
  if (!isSignedIn()) return <SignedOutNotice />;
  const scopeCid = query?.get("cid") ? Number(query.get("cid")) : undefined;
  return <SearchPanel engine={engine} scopeCid={scopeCid} initial={query?.get("q") ?? ""} />;
}

export function SearchPanel({ engine, scopeCid, initial = "" }: { engine: ChatEngine | null; scopeCid?: number; initial?: string }) {
  const chats = useChats(engine);
  const [text, setText] = useState(initial);
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [busy, setBusy] = useState(false);
  const run = useRef(0);

  useEffect(() => {
    if (!engine) return;
    const mine = ++run.current;
    if (queryWords(text).length === 0) {
      setHits(null);
      setBusy(false);
      return;
    }
    setBusy(true);
    setHits([]);
    const cancelled = () => run.current !== mine;
    // Typing goes on: wait for a pause before reading every chat.
    const timer = setTimeout(() => {
      void searchMessages(engine.ctx, text, { cid: scopeCid, cancelled, onHits: (found) => !cancelled() && setHits(found) })
        .then((found) => !cancelled() && setHits(found))
        .finally(() => !cancelled() && setBusy(false));
    }, 120);
    return () => clearTimeout(timer);
  }, [engine, text, scopeCid]);

  const byCid = new Map<number, ChatSummary>((chats ?? []).map((c) => [c.cid, c]));
  const me = engine?.ctx.me.userId ?? 0;
  const scope = scopeCid !== undefined ? byCid.get(scopeCid) : undefined;
  const words = queryWords(text);
  const open = (hit: SearchHit) => {
    const chat = byCid.get(hit.cid);
    requestReveal(hit.cid, hit.message.id);
    push(chatPath(hit.cid, chat ? chatName(chat, me) : ""));
  };
  return (
    <div class="screen search-screen">
      <ScreenHeader title={scope ? "Search in " + chatName(scope, me) : "Search messages"} subtitle="Searches the messages kept on this device; the instance cannot read them." />
      <input
        class="input search-input"
        id="search-text"
        type="search"
        placeholder="Words to find"
        aria-label="Words to find"
        value={text}
        autoFocus
        onInput={(e) => setText((e.target as HTMLInputElement).value)}
      />
      {busy ? (
        <p class="muted" role="status">
          <span class="loading" aria-hidden="true" /> Searching…
        </p>
      ) : hits !== null && hits.length === 0 ? (
        <p class="muted" role="status" id="search-none">
          No messages with these words.
        </p>
      ) : null}
      {hits?.length ? (
        <ul class="search-results" id="search-results">
          {hits.map((hit) => {
            const chat = byCid.get(hit.cid);
            const who = hit.message.from === me ? "You" : (chat?.members.find((m) => m.user_id === hit.message.from)?.username ?? "Someone who left");
            return (
              <li key={hit.cid + ":" + hit.message.id}>
                <button type="button" class="search-hit" onClick={() => open(hit)}>
                  <span class="search-hit-head">
                    <span class="search-hit-chat">{chat ? chatName(chat, me) : "A chat"}</span>
                    <span class="muted">
                      {who} · {dayLabel(hit.message.at)} {timeOfDay(hit.message.at)}
                    </span>
                  </span>
                  <span class="search-hit-text">
                    <Marked text={around(hit.message.text, words)} words={words} />
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}
