// Starting a chat: find people by name, give the chat a title if wanted.
import { useState } from "preact/hooks";
import { isSignedIn } from "../../account/session";
import type { User } from "../../api/types";
import { chatName } from "../../chat/chatList";
import { useChatEngine, useConnection } from "../../chat/hooks";
import { errorText } from "../../api/errorText";
import { push } from "../../routing/history";
import { Card, ScreenHeader } from "../../ui/parts";
import { chatPath } from "./routes";
import { SignedOutNotice } from "./SignedOutNotice";
import { UserPicker } from "./UserPicker";
import "./chat.css";

export function NewChatScreen() {
  const engine = useChatEngine();
  const { ready } = useConnection(engine);
  const [people, setPeople] = useState<User[]>([]);
  const [title, setTitle] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  if (!isSignedIn()) return <SignedOutNotice />;
  if (!engine) return null;
  const start = async () => {
    setBusy(true);
    setError("");
    try {
      const cid = await engine.startChat(people.map((p) => p.user_id), title);
      const name = chatName({ title: title.trim(), members: [...people, { user_id: engine.ctx.me.userId, username: engine.ctx.me.username }] }, engine.ctx.me.userId);
      push(chatPath(cid, name));
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  return (
    <div class="screen">
      <ScreenHeader title="New chat" subtitle="Everyone you add can read the chat from the moment they join; nobody else can, not even the instance." />
      <Card title="People">
        <UserPicker engine={engine} picked={people} onChange={setPeople} exclude={[]} />
      </Card>
      <Card title="Title (optional)">
        <label class="visually-hidden" for="chat-title-input">
          Title
        </label>
        <input id="chat-title-input" class="input" style={{ width: "100%" }} maxLength={100} value={title} onInput={(e) => setTitle((e.target as HTMLInputElement).value)} />
      </Card>
      {error ? (
        <p class="status error" role="alert">
          {error}
        </p>
      ) : null}
      <div class="row">
        <button class="button primary" id="start-chat" disabled={busy || people.length === 0 || !ready} onClick={start}>
          {busy ? "Starting…" : "Start chat"}
        </button>
        {!ready ? <span class="muted">Setting up encryption on this device…</span> : null}
      </div>
    </div>
  );
}
