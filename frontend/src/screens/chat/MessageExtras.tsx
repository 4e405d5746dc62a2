// The parts of a stored message beyond its text: the quote of a reply, the
// reactions with who reacted, and the actions (reply, react, edit, delete).
import { useState } from "preact/hooks";
import type { ChatEngine } from "../../chat/engine";
import type { ChatMessage } from "../../chat/history";
import { isReactionEmoji, QUICK_REACTIONS } from "../../chat/messageKinds";
import { errorMessage } from "../../host/globals";
import { setComposeIntent } from "./chatIntent";

export function QuoteLine({ re, names, onReveal }: { re: NonNullable<ChatMessage["re"]>; names: Map<number, string>; onReveal: (eid: string) => void }) {
  const who = names.get(re.from) ?? (re.name || "Someone");
  return (
    <button type="button" class="msg-quote" onClick={() => onReveal(re.id)} title="Show the message this replies to">
      <span class="msg-quote-who">{who}</span>
      <span class="msg-quote-text">{re.del ? "Message deleted" : re.x || "a message"}</span>
    </button>
  );
}

export function Reactions({ message, me, names, onToggle }: { message: ChatMessage; me: number; names: Map<number, string>; onToggle: (emoji: string) => void }) {
  const rx = message.rx;
  if (!rx) return null;
  return (
    <div class="msg-reactions" role="group" aria-label="Reactions">
      {Object.entries(rx).map(([emoji, users]) => {
        const who = users.map((u) => (u === me ? "You" : (names.get(u) ?? "Someone who left"))).join(", ");
        return (
          <button type="button" key={emoji} class={"reaction" + (users.includes(me) ? " own" : "")} aria-pressed={users.includes(me)} title={who + " reacted " + emoji} aria-label={emoji + " " + users.length + ": " + who} onClick={() => onToggle(emoji)}>
            {emoji} <span class="reaction-count">{users.length}</span>
          </button>
        );
      })}
    </div>
  );
}

// The actions offered on a message, shown while it is hovered or focused.
export function MessageActionsBar({ engine, cid, message, canWrite }: { engine: ChatEngine; cid: number; message: ChatMessage; canWrite: boolean }) {
  const [picking, setPicking] = useState(false);
  const [other, setOther] = useState("");
  const [error, setError] = useState("");
  if (!canWrite || !message.eid || message.del || message.st === "event" || message.st === "undecryptable") return null;
  const run = (work: Promise<void>) => void work.then(() => setError(""), (e) => setError(errorMessage(e)));
  const react = (emoji: string) => {
    setPicking(false);
    setOther("");
    run(engine.actions.react(cid, message, emoji));
  };
  const own = engine.actions.canChange(message);
  return (
    <div class="msg-actions">
      <button type="button" class="msg-action" onClick={() => setComposeIntent(cid, { kind: "reply", message })}>
        Reply
      </button>
      <button type="button" class="msg-action" aria-expanded={picking} onClick={() => setPicking(!picking)}>
        React
      </button>
      {own && message.text ? (
        <button type="button" class="msg-action" onClick={() => setComposeIntent(cid, { kind: "edit", message })}>
          Edit
        </button>
      ) : null}
      {own ? (
        <button
          type="button"
          class="msg-action danger"
          onClick={() => {
            if (confirm("Delete this message for everyone in the chat?")) run(engine.actions.remove(cid, message));
          }}
        >
          Delete
        </button>
      ) : null}
      {picking ? (
        <div class="reaction-picker" role="group" aria-label="Pick a reaction">
          {QUICK_REACTIONS.map((emoji) => (
            <button type="button" key={emoji} class="reaction" onClick={() => react(emoji)}>
              {emoji}
            </button>
          ))}
          <form
            onSubmit={(e) => {
              e.preventDefault();
              if (isReactionEmoji(other.trim())) react(other.trim());
              else setError("A reaction is an emoji.");
            }}
          >
            <input class="reaction-other" aria-label="Any emoji" placeholder="🙂" maxLength={16} value={other} onInput={(e) => setOther((e.target as HTMLInputElement).value)} />
          </form>
        </div>
      ) : null}
      {error ? (
        <span class="status error" role="alert">
          {error}
        </span>
      ) : null}
    </div>
  );
}
