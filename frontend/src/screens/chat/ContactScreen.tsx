// A contact and the safety number shared with them: the same sixty digits
// on both sides mean no one stands between the two of you in this chat.
import { useEffect, useState } from "preact/hooks";
import type { ScreenProps } from "../../routing/routeTypes";
import { isSignedIn } from "../../account/session";
import { chatName } from "../../chat/chatList";
import { useChatEngine, useChats } from "../../chat/hooks";
import { groupDigits, type SafetyNumber } from "../../chat/safety";
import { errorText } from "../../api/errorText";
import { Link } from "../../ui/Link";
import { Card, ScreenHeader } from "../../ui/parts";
import { Avatar } from "./Avatar";
import { ChatIcon } from "./icons";
import { peoplePath } from "./routes";
import { SafetyStatus } from "./SafetyStatus";
import { SignedOutNotice } from "./SignedOutNotice";
import "./chat.css";

export function ContactScreen({ params }: ScreenProps) {
  const engine = useChatEngine();
  const chats = useChats(engine);
  const cid = Number(params.cid);
  const uid = Number(params.uid);
  const [number, setNumber] = useState<SafetyNumber | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    if (!engine) return;
    let live = true;
    setNumber(null);
    setError("");
    engine
      .safetyNumber(cid, uid)
      .then((n) => live && setNumber(n))
      .catch((err) => live && setError(errorText(err)));
    return () => {
      live = false;
    };
  }, [engine, cid, uid]);
  if (!isSignedIn()) return <SignedOutNotice />;
  if (!engine || !chats) return null;
  const chat = chats.find((c) => c.cid === cid);
  const contact = chat?.members.find((m) => m.user_id === uid);
  const name = contact?.username ?? "This person";
  return (
    <div class="screen">
      {chat ? (
        <Link href={peoplePath(cid, chatName(chat, engine.ctx.me.userId))} class="button subtle">
          <ChatIcon name="back" /> Back to the people
        </Link>
      ) : null}
      <div class="row" style={{ gap: "0.8rem", margin: "0.5rem 0 1rem" }}>
        <Avatar name={name} />
        <ScreenHeader title={name} subtitle={chat ? "In " + chatName(chat, engine.ctx.me.userId) : undefined} />
      </div>
      <Card title="Safety number">
        <p>
          Compare these numbers with {name}, in person or on a call. If they are the same on both screens, your messages
          in this chat can be read by the two of you and no one in between.
        </p>
        {number ? (
          <>
            <div class="safety" id="safety-number" data-digits={number.digits}>
              {groupDigits(number.digits).map((g, i) => (
                <span key={i}>{g}</span>
              ))}
            </div>
            {number.missing.length > 0 ? (
              <p class="status warn">
                {number.missing.length === 1 ? "One device" : number.missing.length + " devices"} could not be checked
                yet; the number changes once {number.missing.length === 1 ? "it is" : "they are"} included.
              </p>
            ) : null}
            <p class="muted">The number changes when either of you adds or replaces a device.</p>
            {contact ? <SafetyStatus engine={engine} userId={uid} name={name} /> : null}
          </>
        ) : error ? (
          <p class="status error" role="alert">
            {error}
          </p>
        ) : (
          <span class="loading" aria-label="Working out the safety number" />
        )}
      </Card>
    </div>
  );
}
