// The chats: the list beside the open chat ("/home" opens none).
import { useEffect, useState } from "preact/hooks";
import type { ScreenProps } from "../../routing/routeTypes";
import { isSignedIn } from "../../account/session";
import { chatName, type ChatSummary } from "../../chat/chatList";
import type { ChatEngine } from "../../chat/engine";
import { useChatEngine, useChatMessages, useChats, useWindowFocus } from "../../chat/hooks";
import { chatsUnavailableReason, setChatInView } from "../../chat/service";
import { Link } from "../../ui/Link";
import { ChatListPane } from "./ChatListPane";
import { Composer } from "./Composer";
import { ChatIcon } from "./icons";
import { MessageList } from "./MessageList";
import { peoplePath, searchPath } from "./routes";
import { SignedOutNotice } from "./SignedOutNotice";
import "./chat.css";

function ChatRoom({ engine, chat }: { engine: ChatEngine; chat: ChatSummary }) {
  const view = useChatMessages(engine, chat.cid);
  const focused = useWindowFocus();
  const me = engine.ctx.me.userId;
  const name = chatName(chat, me);
  // Unread when the chat opened: it opens at the first of them.
  const [unreadAtOpen] = useState(chat.unread);

  // What is on screen in a focused window counts as read.
  useEffect(() => {
    setChatInView((cid) => cid === chat.cid && document.hasFocus());
    return () => setChatInView(() => false);
  }, [chat.cid]);
  useEffect(() => {
    if (focused && chat.unread > 0) void engine.markRead(chat.cid);
  }, [focused, chat.unread, chat.cid]);

  const others = chat.members.filter((m) => m.user_id !== me).map((m) => m.username);
  const disabled =
    chat.state === "removed" ? "You are no longer in this chat. You can read what was said until then." : undefined;
  return (
    <section class="chat-room" aria-label={name} data-cid={chat.cid}>
      <header class="chat-room-head">
        <div class="grow">
          <h2 id="chat-title">{name}</h2>
          <p class="muted">{others.length ? "With " + others.join(", ") : "Only you"} · end-to-end encrypted</p>
        </div>
        <Link href={searchPath(chat.cid)} class="icon-button" id="chat-search" aria-label="Search in this chat" title="Search in this chat">
          <ChatIcon name="search" />
        </Link>
        <Link href={peoplePath(chat.cid, name)} class="button" id="chat-people">
          <ChatIcon name="people" /> People
        </Link>
      </header>
      {chat.state === "joining" ? (
        <p class="chat-note warn" role="status" id="chat-joining">
          Joining this chat's encryption group. Messages you write now are sent once this device is in.
        </p>
      ) : null}
      {chat.notAdded?.length ? (
        <p class="chat-note warn" role="status" id="chat-not-added">
          Could not be added yet: {chat.members.filter((m) => chat.notAdded?.includes(m.user_id)).map((m) => m.username).join(", ")}. This is tried again later.
        </p>
      ) : null}
      {view ? <MessageList engine={engine} chat={chat} view={view} unread={unreadAtOpen} /> : <div class="messages" />}
      <Composer engine={engine} cid={chat.cid} disabled={disabled} />
    </section>
  );
}

function Unavailable({ text }: { text: string }) {
  return (
    <div class="screen">
      <p class="status warn">{text}</p>
    </div>
  );
}

export function ChatsScreen({ params }: Partial<ScreenProps>) {
  const engine = useChatEngine();
  const chats = useChats(engine);
  const [waited, setWaited] = useState(false);
  const cid = params?.id && params.kind === "local" ? Number(params.id) : null;
  useEffect(() => {
    const t = setTimeout(() => setWaited(true), 1500);
    return () => clearTimeout(t);
  }, [cid]);

  if (!isSignedIn()) return <SignedOutNotice />;
  const reason = chatsUnavailableReason();
  if (reason) return <Unavailable text={reason} />;
  if (params?.kind && params.kind !== "local") return <Unavailable text="Chats on other instances are not supported in this app." />;
  if (!engine) return <div class="launch"><span class="spinner" aria-hidden="true" /></div>;
  const chat = cid !== null ? chats?.find((c) => c.cid === cid) : undefined;
  return (
    <div class="chat-shell">
      <ChatListPane engine={engine} currentCid={cid} />
      {chat ? (
        <ChatRoom engine={engine} chat={chat} key={chat.cid} />
      ) : (
        <div class="chat-empty">
          {cid !== null ? (
            chats === null || !waited ? (
              <span class="spinner" aria-label="Loading the chat" />
            ) : (
              <p>This chat is not on this device yet. It appears here once this device has joined it.</p>
            )
          ) : (
            <>
              <ChatIcon name="chat" size={40} />
              <p>Choose a chat, or start a new one.</p>
              <Link href="/chats/new" class="button primary">
                <ChatIcon name="plus" /> New chat
              </Link>
            </>
          )}
        </div>
      )}
    </div>
  );
}
