// The chat list: every chat with its last message and unread count, newest first.
import type { ChatEngine } from "../../chat/engine";
import { chatName, type ChatSummary } from "../../chat/chatList";
import { useChats, useConnection } from "../../chat/hooks";
import { Link } from "../../ui/Link";
import { Avatar } from "./Avatar";
import { EarlierChatList } from "./EarlierChats";
import { listTime } from "./format";
import { ChatIcon } from "./icons";
import { chatPath, searchPath } from "./routes";

function LastLine({ chat, me }: { chat: ChatSummary; me: number }) {
  if (chat.state === "removed") return <>You are no longer in this chat</>;
  if (!chat.last) return <>{chat.state === "joining" ? "Joining…" : "No messages yet"}</>;
  const who = chat.last.from === me ? "You: " : chat.members.length > 2 ? (chat.members.find((m) => m.user_id === chat.last?.from)?.username ?? "") + ": " : "";
  return (
    <>
      {who}
      {chat.last.att ? <ChatIcon name="clip" size={13} /> : null}
      {chat.last.att ? " " : ""}
      {chat.last.text}
    </>
  );
}

function ConnectionLine({ engine }: { engine: ChatEngine }) {
  const { state, problem, ready, waiting } = useConnection(engine);
  if (problem) return <p class="chat-connection offline" role="status">{problem}</p>;
  if (state === "online" && waiting) {
    return (
      <p class="chat-connection connecting" role="status" id="chat-connection">
        <span class="loading" aria-hidden="true" />
        Waiting for the instance.
      </p>
    );
  }
  if (state === "online") return null;
  const text = state === "offline" ? (ready ? "Offline. Messages will be sent when the instance is back." : "The instance cannot be reached yet.") : "Connecting…";
  return (
    <p class={"chat-connection " + state} role="status" id="chat-connection">
      <span class={state === "offline" ? "dot" : "loading"} aria-hidden="true" />
      {text}
    </p>
  );
}

export function ChatListPane({ engine, currentCid }: { engine: ChatEngine; currentCid: number | null }) {
  const chats = useChats(engine);
  const me = engine.ctx.me.userId;
  return (
    <aside class="chat-list-pane" aria-label="Chats">
      <div class="chat-list-head">
        <h1>Chats</h1>
        <span class="chat-list-actions">
          <Link href={searchPath()} class="icon-button" aria-label="Search messages" title="Search messages" id="search-all">
            <ChatIcon name="search" />
          </Link>
          <Link href="/chats/new" class="icon-button" aria-label="New chat" title="New chat" id="new-chat">
            <ChatIcon name="plus" />
          </Link>
        </span>
      </div>
      <ConnectionLine engine={engine} />
      {chats === null ? (
        <p class="chat-list-empty">
          <span class="loading" aria-label="loading" />
        </p>
      ) : chats.length === 0 ? (
        <p class="chat-list-empty">No chats yet. Start one with the + button.</p>
      ) : (
        <ul class="chat-list" id="chat-list">
          {chats.map((chat) => {
            const name = chatName(chat, me);
            const current = chat.cid === currentCid;
            return (
              <li key={chat.cid}>
                <Link
                  href={chatPath(chat.cid, name)}
                  class={current ? "chat-item current" : "chat-item"}
                  aria-current={current ? "page" : undefined}
                  data-cid={chat.cid}
                >
                  <Avatar name={name} />
                  <span class="chat-item-name">{name}</span>
                  <span class="chat-item-time">{chat.last ? listTime(chat.last.at) : ""}</span>
                  <span class="chat-item-last">
                    <LastLine chat={chat} me={me} />
                  </span>
                  {chat.unread > 0 ? (
                    <span class="unread" aria-label={chat.unread + " unread"}>
                      {chat.unread > 99 ? "99+" : chat.unread}
                    </span>
                  ) : (
                    <span />
                  )}
                </Link>
              </li>
            );
          })}
        </ul>
      )}
      <EarlierChatList me={me} />
    </aside>
  );
}
