// Where the account is signed in: its sessions on the instance, ending one
// of them, or every one but this. An ended session keeps its device there:
// signing in again on that computer takes its chats back.
import { useEffect, useState } from "preact/hooks";
import type { SessionInfo } from "../../api/types";
import { endOtherSessions, endSession, listSessions } from "../../chat/account";
import { errorMessage } from "../../host/globals";
import { Card } from "../../ui/parts";
import { dayLabel, timeOfDay } from "./format";

type Ending = null | { kind: "others" } | { kind: "one"; session: SessionInfo };

export function sessionLabel(s: SessionInfo): string {
  if (s.device_name) return s.device_name;
  return s.device_id ? "Device " + s.device_id.slice(0, 8) : "Signed in without a device";
}

function when(ms: number): string {
  return dayLabel(ms) + " " + timeOfDay(ms);
}

export function SessionsCard() {
  const [sessions, setSessions] = useState<SessionInfo[] | null>(null);
  const [ending, setEnding] = useState<Ending>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const load = async () => {
    try {
      setSessions(await listSessions());
      setError("");
    } catch (err) {
      setError(errorMessage(err));
    }
  };
  useEffect(() => void load(), []);
  // Runs the ending the person confirmed, then shows the list anew.
  const confirm = async () => {
    if (!ending) return;
    setBusy(true);
    try {
      if (ending.kind === "others") await endOtherSessions();
      else await endSession(ending.session.id);
      setEnding(null);
      await load();
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };
  const others = sessions?.filter((s) => !s.current) ?? [];
  const question =
    ending?.kind === "others"
      ? `Sign out the ${others.length === 1 ? "other session" : `other ${others.length} sessions`}?`
      : ending
        ? `Sign out “${sessionLabel(ending.session)}”?`
        : "";
  return (
    <Card title="Where you are signed in">
      <p class="muted">Signing a session out keeps its device: signing in again on that computer brings its chats back.</p>
      {sessions === null && !error ? <span class="loading" aria-label="loading" /> : null}
      {sessions ? (
        <ul class="sessions" id="sessions">
          {sessions.map((s) => (
            <li class="session" key={s.id} data-session={s.id}>
              <span class="grow">
                <strong>{sessionLabel(s)}</strong>
                {s.current ? <span class="muted"> (this device)</span> : null}
                <br />
                <span class="muted">
                  Last used {when(s.last_used_at)} · signed in {when(s.created_at)}
                </span>
              </span>
              {s.current ? null : (
                <button class="button" disabled={busy} onClick={() => setEnding({ kind: "one", session: s })}>
                  Sign out
                </button>
              )}
            </li>
          ))}
        </ul>
      ) : null}
      <div class="row">
        <button class="button danger" id="sign-out-everywhere" disabled={busy || others.length === 0} onClick={() => setEnding({ kind: "others" })}>
          Sign out everywhere else
        </button>
      </div>
      {ending ? (
        <div class="row" role="alertdialog" aria-label="Sign out sessions">
          <span>{question}</span>
          <button class="button danger" id="end-sessions-confirm" disabled={busy} onClick={() => void confirm()}>
            Sign out
          </button>
          <button class="button" disabled={busy} onClick={() => setEnding(null)}>
            Keep
          </button>
        </div>
      ) : null}
      {error ? (
        <p class="status error" role="alert">
          {error}
        </p>
      ) : null}
    </Card>
  );
}
