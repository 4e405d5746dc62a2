// The people in a chat: their safety numbers, adding and removing people,
// and leaving.
import { useEffect, useState } from "preact/hooks";
import type { ScreenProps } from "../../routing/routeTypes";
import { isSignedIn } from "../../account/session";
import type { User } from "../../api/types";
import { chatName } from "../../chat/chatList";
import { useChatEngine, useChats } from "../../chat/hooks";
import { errorText } from "../../api/errorText";
import { push } from "../../routing/history";
import { Link } from "../../ui/Link";
import { ConfirmButton } from "../../ui/ConfirmButton";
import { Card, ScreenHeader } from "../../ui/parts";
import { Avatar } from "./Avatar";
import { ChatIcon } from "./icons";
import { chatPath, contactPath, CHATS_PATH } from "./routes";
import { SignedOutNotice } from "./SignedOutNotice";
import { UserPicker } from "./UserPicker";
import "./chat.css";

export function PeopleScreen({ params }: ScreenProps) {
  const engine = useChatEngine();
  const chats = useChats(engine);
  const cid = Number(params.id);
  const [adding, setAdding] = useState<User[]>([]);
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  useEffect(() => setError(""), [cid]);
  if (!isSignedIn()) return <SignedOutNotice />;
  if (!engine || !chats) return null;
  const chat = chats.find((c) => c.cid === cid);
  if (!chat) return <p class="status warn">This chat is not on this device.</p>;
  const me = engine.ctx.me.userId;
  const name = chatName(chat, me);
  const active = chat.state !== "removed";

  const run = async (label: string, work: () => Promise<void>) => {
    setBusy(label);
    setError("");
    try {
      await work();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy("");
    }
  };

  return (
    <div class="screen">
      <Link href={chatPath(cid, name)} class="button subtle" id="back-to-chat">
        <ChatIcon name="back" /> Back to the chat
      </Link>
      <ScreenHeader title={"People in " + name} subtitle={chat.members.length + (chat.members.length === 1 ? " person" : " people")} />
      <Card title="Members">
        <ul class="people" id="members">
          {chat.members.map((m) => (
            <li class="person" key={m.user_id} data-user={m.username}>
              <Avatar name={m.username} />
              <span class="grow">
                {m.username}
                {m.user_id === me ? <span class="muted"> (you)</span> : null}
              </span>
              {m.user_id !== me ? (
                <>
                  <Link href={contactPath(cid, m.user_id)} class="button small" data-safety={m.username}>
                    <ChatIcon name="shield" size={14} /> Safety number
                  </Link>
                  {active ? (
                    <ConfirmButton
                      class="button small danger"
                      data={{ remove: m.username }}
                      disabled={busy !== ""}
                      question={"Remove " + m.username + " from this chat?"}
                      confirm="Remove"
                      onConfirm={() => run("Removing…", () => engine.removePerson(cid, m))}
                    >
                      Remove
                    </ConfirmButton>
                  ) : null}
                </>
              ) : null}
            </li>
          ))}
        </ul>
      </Card>
      {active ? (
        <Card title="Add people">
          <UserPicker engine={engine} picked={adding} onChange={setAdding} exclude={chat.members.map((m) => m.user_id)} />
          <button
            class="button primary"
            id="add-people"
            disabled={adding.length === 0 || busy !== ""}
            onClick={() =>
              run("Adding…", async () => {
                await engine.addPeople(cid, adding);
                setAdding([]);
              })
            }
          >
            {busy === "Adding…" ? busy : "Add to chat"}
          </button>
        </Card>
      ) : null}
      {error ? (
        <p class="status error" role="alert">
          {error}
        </p>
      ) : null}
      {busy && busy !== "Adding…" ? <p class="muted" role="status">{busy}</p> : null}
      <Card title={active ? "Leave" : "Remove from this device"}>
        {active ? (
          <ConfirmButton id="leave-chat" question="Leave this chat? You will not see new messages." confirm="Leave" cancel="Stay" onConfirm={() => run("Leaving…", () => engine.leave(cid))}>
            Leave chat
          </ConfirmButton>
        ) : (
          <button
            class="button danger"
            onClick={() =>
              run("Removing…", async () => {
                await engine.forget(cid);
                push(CHATS_PATH);
              })
            }
          >
            Remove this chat and its messages from this device
          </button>
        )}
      </Card>
    </div>
  );
}
