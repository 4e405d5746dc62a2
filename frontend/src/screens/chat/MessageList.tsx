// The messages of one chat, oldest at the top, with day lines, sender names
// in group chats, a "New messages" line above the first unread one, and the
// messages still on their way out at the bottom.
// Only the newest messages are drawn, SHOWN_AT_ONCE more each time the
// person asks for earlier ones, so a long chat opens and takes a new
// message as quickly as a short one.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ChatSummary } from "../../chat/chatList";
import type { ChatEngine, ChatView } from "../../chat/engine";
import type { ChatMessage } from "../../chat/history";
import type { OutboxItem } from "../../chat/outbox";
import { deliveryLine } from "../../chat/messageActions";
import { DELETED_TEXT } from "../../chat/entries";
import { AttachmentView, previewOf } from "./AttachmentView";
import { isPhoto, PhotoSetContext, PhotoViewer } from "./PhotoViewer";
import { takeReveal, useRevealRequest } from "./chatIntent";
import { MessageActionsBar, QuoteLine, Reactions } from "./MessageExtras";
import { MessageText } from "./MessageText";
import { dayLabel, timeOfDay } from "./format";
import { ChatIcon } from "./icons";
import { JumpToNewest } from "./JumpToNewest";
import { NoteLine } from "./NoteLine";
import { useChatScroll } from "./useChatScroll";

interface Row {
  key: string;
  from: number;
  at: number;
  text: string;
  att?: ChatMessage["att"];
  kind: "sent" | "received" | "undecryptable" | "event" | "pending" | "failed";
  lid?: string;
  err?: string;
  // The stored message (not for messages on their way out).
  m?: ChatMessage;
}

function rows(view: ChatView): Row[] {
  const stored: Row[] = view.stored.map((m) => ({ key: m.id, from: m.from, at: m.at, text: m.text, att: m.att, kind: m.st, m }));
  const pending: Row[] = view.pending.map((p: OutboxItem) => ({
    key: "l" + p.lid,
    from: -1,
    at: p.at,
    text: p.text,
    att: p.att,
    m: p.k?.kind === "reply" ? ({ id: "l" + p.lid, from: -1, at: p.at, text: p.text, st: "sent", re: { id: p.k.ref, from: p.k.quote.from, name: p.k.quote.name, x: p.k.quote.text } } as ChatMessage) : undefined,
    kind: p.err ? "failed" : "pending",
    lid: p.lid,
    err: p.err,
  }));
  return [...stored, ...pending];
}

export const SHOWN_AT_ONCE = 200;

// The key of the first of the `unread` newest messages others wrote.
function firstUnreadKey(all: Row[], me: number, unread: number): string | null {
  if (unread <= 0) return null;
  let left = unread;
  for (let i = all.length - 1; i >= 0; i--) {
    const row = all[i];
    if ((row.kind === "received" || row.kind === "undecryptable") && row.from !== me && --left === 0) return row.key;
  }
  return null;
}

// `unread`: how many messages were unread when the chat was opened.
export function MessageList({ engine, chat, view, unread = 0 }: { engine: ChatEngine; chat: ChatSummary; view: ChatView; unread?: number }) {
  const me = engine.ctx.me.userId;
  // The first message drawn and where it was on screen, kept there while
  // earlier messages are put in above it. (Not the distance from the
  // bottom: rows not yet on screen count at an estimated height.)
  const anchor = useRef<{ node: Element; top: number } | null>(null);
  const all = rows(view);
  // Fixed when the chat opens: later messages are read as they come.
  const opened = useRef<{ cid: number; key: string | null } | null>(null);
  if (opened.current?.cid !== chat.cid) opened.current = { cid: chat.cid, key: firstUnreadKey(all, me, unread) };
  const unreadKey = opened.current.key;
  // Always enough drawn to show the first unread message.
  const unreadAt = unreadKey ? all.findIndex((r) => r.key === unreadKey) : -1;
  const [shown, setShown] = useState({ cid: chat.cid, count: SHOWN_AT_ONCE });
  const count = Math.max(shown.cid === chat.cid ? shown.count : SHOWN_AT_ONCE, unreadAt >= 0 ? all.length - unreadAt : 0);
  const scroll = useChatScroll(chat.cid, all.length);
  const box = scroll.box;
  const list = all.length > count ? all.slice(all.length - count) : all;
  const earlier = all.length - list.length;
  const names = new Map([...(chat.former ?? []), ...chat.members].map((m) => [m.user_id, m.username]));
  // Names stay once a chat has had a third person, and wherever a message
  // is from someone no longer in it.
  const group = chat.members.length > 2 || chat.group === true || view.stored.some((m) => m.st !== "event" && m.from !== me && !chat.members.some((u) => u.user_id === m.from));
  const others = chat.members.filter((m) => m.user_id !== me).map((m) => m.user_id);
  const canWrite = chat.state !== "removed";

  // The chat's photos, for the full-size viewer.
  const [viewing, setViewing] = useState<string | null>(null);
  const photos = all.flatMap((r) => (r.m?.del ? [] : (r.att ?? []).filter(isPhoto)));
  const photoSet = { photos, open: (mediaId: string) => setViewing(mediaId) };

  // Brings a message into view (drawing earlier ones if needed) and marks it a moment.
  const revealWanted = useRevealRequest(chat.cid);
  const reveal = (test: (m: ChatMessage) => boolean) => {
    const at = all.findIndex((r) => r.m && test(r.m));
    if (at < 0) return;
    const needed = all.length - at;
    if (needed > count) setShown({ cid: chat.cid, count: Math.ceil(needed / SHOWN_AT_ONCE) * SHOWN_AT_ONCE });
    scroll.release();
    const key = all[at].key;
    requestAnimationFrame(() => {
      const node = box.current?.querySelector(`[data-key="${CSS.escape(key)}"]`);
      if (!node) return;
      node.scrollIntoView({ block: "center" });
      node.classList.add("flash");
      setTimeout(() => node.classList.remove("flash"), 1600);
    });
  };
  useEffect(() => {
    if (!revealWanted) return;
    const id = takeReveal(chat.cid);
    if (id) reveal((m) => m.id === id);
  }, [revealWanted, all.length]);

  useLayoutEffect(() => {
    const el = box.current;
    const kept = anchor.current;
    anchor.current = null;
    if (el && kept?.node.isConnected) el.scrollTop += kept.node.getBoundingClientRect().top - kept.top;
  }, [count]);

  if (list.length === 0) {
    return (
      <div class="messages" ref={box} id="messages">
        <p class="messages-empty">
          Messages in this chat are end-to-end encrypted: only the people in it can read them. Say hello.
        </p>
      </div>
    );
  }

  let lastDay = "";
  let lastFrom = Number.NaN;
  return (
    <PhotoSetContext.Provider value={photoSet}>
    {viewing !== null && photos.some((p) => p.media_id === viewing) ? (
      <PhotoViewer
        photos={photos}
        start={photos.findIndex((p) => p.media_id === viewing)}
        previews={previewOf}
        onClose={() => {
          setViewing(null);
          box.current?.focus();
        }}
      />
    ) : null}
    <div
      class="messages"
      ref={box}
      id="messages"
      role="log"
      aria-live="polite"
      tabIndex={0}
      onScroll={scroll.onScroll}
      onLoadCapture={scroll.onLoad}
    >
      {earlier > 0 ? (
        <button
          class="button subtle small messages-earlier"
          id="messages-earlier"
          onClick={() => {
            const first = box.current?.querySelector(".msg, .event");
            anchor.current = first ? { node: first, top: first.getBoundingClientRect().top } : null;
            setShown({ cid: chat.cid, count: count + SHOWN_AT_ONCE });
          }}
        >
          Show earlier messages ({earlier})
        </button>
      ) : null}
      {list.flatMap((row) => {
        const out = [];
        const day = dayLabel(row.at);
        if (day !== lastDay) {
          lastDay = day;
          lastFrom = Number.NaN;
          out.push(
            <div class="day" key={"day-" + row.key}>
              {day}
            </div>,
          );
        }
        if (row.key === unreadKey) {
          out.push(
            <div class="unread-line" id="messages-unread" key="unread-line" role="separator">
              New messages
            </div>,
          );
        }
        if (row.kind === "event") {
          lastFrom = Number.NaN;
          out.push(<NoteLine key={row.key} id={row.key} text={row.text} cid={chat.cid} />);
          return out;
        }
        const mine = row.from === me || row.from === -1;
        const showSender = group && !mine && row.from !== lastFrom;
        lastFrom = mine ? me : row.from;
        out.push(
          <div class={`msg ${mine ? "mine" : ""} ${row.kind}${row.m?.del ? " deleted" : ""}`} key={row.key} data-kind={row.kind} data-key={row.key} tabIndex={row.m ? -1 : undefined}>
            {showSender ? <span class="msg-sender">{names.get(row.from) ?? "Someone who left"}</span> : null}
            {row.m?.re ? <QuoteLine re={row.m.re} names={names} onReveal={(eid) => reveal((m) => m.eid === eid)} /> : null}
            {row.att?.length ? (
              <div class="attachments">
                {row.att.map((a) => (
                  <AttachmentView attachment={a} key={a.media_id} />
                ))}
              </div>
            ) : null}
            {row.m?.del ? (
              <div class="bubble">{DELETED_TEXT}</div>
            ) : row.text ? (
              <div class="bubble">
                <MessageText text={row.text} />
              </div>
            ) : null}
            {row.m ? <Reactions message={row.m} me={me} names={names} onToggle={(emoji) => row.m && void engine.actions.react(chat.cid, row.m, emoji)} /> : null}
            {row.m && row.kind !== "pending" ? <MessageActionsBar engine={engine} cid={chat.cid} message={row.m} canWrite={canWrite} /> : null}
            <span class="msg-meta">
              {row.kind === "pending" ? (
                <>
                  <ChatIcon name="clock" size={12} /> Sending…
                </>
              ) : row.kind === "failed" ? (
                <>
                  Not sent: {row.err}
                  <button class="button subtle small" onClick={() => row.lid && engine.retry(row.lid)}>
                    Retry
                  </button>
                  <button class="button subtle small" onClick={() => row.lid && engine.discard(row.lid)}>
                    Discard
                  </button>
                </>
              ) : (
                <>
                  {timeOfDay(row.at)}
                  {row.m?.ed && !row.m.del ? <span class="msg-edited">edited</span> : null}
                  {row.m && row.kind === "sent" ? <span class="msg-state">{deliveryLine(row.m, view.marks, others)}</span> : null}
                </>
              )}
            </span>
          </div>,
        );
        return out;
      })}
      {scroll.away ? <JumpToNewest onJump={scroll.toNewest} /> : null}
    </div>
    </PhotoSetContext.Provider>
  );
}
