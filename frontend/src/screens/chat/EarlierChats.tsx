// Chats kept from the instance's earlier data (the instance was wiped or set
// up anew at the same address): listed under the chats, and readable, each
// marked as from the earlier instance.
import { useEffect, useState } from "preact/hooks";
import type { ScreenProps } from "../../routing/routeTypes";
import { currentAccount } from "../../account/session";
import { earlierChats, earlierHistory, type EarlierChats } from "../../account/instanceData";
import { chatName } from "../../chat/chatList";
import type { ChatMessage } from "../../chat/history";
import { Link } from "../../ui/Link";
import { ScreenHeader } from "../../ui/parts";
import { dayLabel, timeOfDay } from "./format";

export const EARLIER_NOTE = "From an earlier instance: its data was replaced, so this chat can be read but not continued.";

export function earlierChatPath(n: number, cid: number): string {
  return `/chats/earlier/${n}/${cid}`;
}

function useEarlier(): EarlierChats[] {
  const [list, setList] = useState<EarlierChats[]>([]);
  useEffect(() => {
    const account = currentAccount();
    if (!account) return;
    let live = true;
    earlierChats(account.storage)
      .then((found) => live && setList(found))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return list;
}

// Under the chat list; nothing when there are none.
export function EarlierChatList({ me }: { me: number }) {
  const earlier = useEarlier();
  if (earlier.length === 0) return null;
  return (
    <section class="chat-earlier" aria-label="From an earlier instance" id="chat-earlier">
      <h2 class="muted">From an earlier instance</h2>
      {earlier.map(({ data, chats }) => (
        <ul class="chat-list" key={data.n}>
          {chats.map((chat) => (
            <li key={chat.cid}>
              <Link href={earlierChatPath(data.n, chat.cid)} class="chat-item earlier" data-earlier-cid={chat.cid}>
                <span class="chat-item-name">{chatName(chat, me)}</span>
                <span class="chat-item-last">until {dayLabel(data.until)}</span>
              </Link>
            </li>
          ))}
        </ul>
      ))}
    </section>
  );
}

// One earlier chat's stored messages, for reading.
export function EarlierChatScreen({ params }: ScreenProps) {
  const n = Number(params.n);
  const cid = Number(params.cid);
  const [messages, setMessages] = useState<ChatMessage[] | null>(null);
  const [names, setNames] = useState<Map<number, string>>(new Map());
  const [title, setTitle] = useState("Earlier chat");
  const account = currentAccount();
  useEffect(() => {
    if (!account || !Number.isSafeInteger(n) || !Number.isSafeInteger(cid)) return;
    let live = true;
    void (async () => {
      const group = (await earlierChats(account.storage)).find((e) => e.data.n === n);
      const chat = group?.chats.find((c) => c.cid === cid);
      const stored = chat ? await earlierHistory(account.storage, n).load(cid) : [];
      if (!live) return;
      if (chat) {
        setTitle(chatName(chat, Number(account.userId)));
        setNames(new Map(chat.members.map((m) => [m.user_id, m.username])));
      }
      setMessages(stored);
    })().catch(() => live && setMessages([]));
    return () => {
      live = false;
    };
  }, [n, cid]);
  const me = Number(account?.userId ?? 0);
  return (
    <div class="screen">
      <ScreenHeader title={title} subtitle={EARLIER_NOTE} />
      <ol class="earlier-messages" id="earlier-messages">
        {(messages ?? []).map((m) => (
          <li key={m.id} class={m.from === me ? "msg mine" : "msg"}>
            <span class="muted">
              {m.st === "event" ? "" : (m.from === me ? "You" : (names.get(m.from) ?? "Someone")) + " · "}
              {dayLabel(m.at)} {timeOfDay(m.at)}
            </span>
            <p class="bubble">{m.text}</p>
          </li>
        ))}
      </ol>
      {messages !== null && messages.length === 0 ? <p class="muted">No messages were kept.</p> : null}
    </div>
  );
}
