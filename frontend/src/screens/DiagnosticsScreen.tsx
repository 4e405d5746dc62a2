import { useEffect, useState } from "preact/hooks";
import { breadcrumbs, flushDiagnostics, readPending, readSessionRecord, type Breadcrumb, type PendingEntry, type SessionRecord } from "../diagnostics";
import { describeEvent, describeWhen, levelLabel } from "../diagnostics/describe";
import { desktopPing, isDesktop } from "../host/desktop";
import { errorMessage } from "../host/globals";
import { storageBackend } from "../storage/backend";
import { Card, Facts, ScreenHeader } from "../ui/parts";

interface Snapshot {
  session: SessionRecord | null;
  pending: PendingEntry[];
  crumbs: Breadcrumb[];
}

function snapshot(): Snapshot {
  return { session: readSessionRecord(), pending: readPending(), crumbs: breadcrumbs() };
}

function sessionText(session: SessionRecord | null): string {
  if (!session) return "Nothing recorded yet.";
  const when = describeWhen(session.updatedAt);
  return session.state === "active" ? `This run is being recorded; last saved ${when}.` : `The last run ended normally ${when}.`;
}

// One recorded event: what happened and when, the raw record folded away.
function Event({ message, fields, ts, level }: { message: string; fields?: Record<string, unknown>; ts: string; level?: string }) {
  const record = level === undefined ? { ts, message, fields } : { level, ts, message, fields };
  const when = describeWhen(ts);
  return (
    <li class={level ? `event level-${level}` : "event"}>
      {level ? <span class="tag">{levelLabel(level)}</span> : null} <span class="what">{describeEvent(message, fields)}</span>
      <span class="muted when"> {when[0].toUpperCase() + when.slice(1)}.</span>
      <details class="details">
        <summary>Details</summary>
        <pre>{JSON.stringify(record, null, 2)}</pre>
      </details>
    </li>
  );
}

export function DiagnosticsScreen() {
  const [snap, setSnap] = useState<Snapshot>(snapshot);
  const [storage, setStorage] = useState<string | null>(null);
  const [bridge, setBridge] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  useEffect(() => {
    let live = true;
    void storageBackend().then((b) => live && setStorage(b.kind === "host" ? "Desktop app store" : "Browser storage"));
    if (isDesktop()) {
      desktopPing("diagnostics").then(
        () => live && setBridge("Connected: the page reaches the desktop app."),
        (e) => live && setBridge(`The desktop app did not answer (${errorMessage(e)}).`),
      );
    } else {
      setBridge("Not running in the desktop app.");
    }
    const timer = setInterval(() => setSnap(snapshot()), 2000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  const send = async () => {
    setSending(true);
    try {
      await flushDiagnostics();
    } finally {
      setSending(false);
      setSnap(snapshot());
    }
  };
  return (
    <div class="screen">
      <ScreenHeader title="Diagnostics" subtitle="What this client records about problems, and what it will send to your instance." />
      <div class="grid">
        <Card title="This session">
          <Facts
            rows={[
              ["Recording", sessionText(snap.session)],
              ["Storage", storage],
              ["Desktop bridge", bridge],
            ]}
          />
        </Card>
        <Card title={`Reports waiting (${snap.pending.length})`}>
          {snap.pending.length === 0 ? (
            <p class="muted">No reports are waiting to be sent.</p>
          ) : (
            <ul class="log" id="pending-reports">
              {snap.pending.map((e, i) => (
                <Event key={i} level={e.level} message={e.message} fields={e.fields} ts={e.ts} />
              ))}
            </ul>
          )}
          <button class="button" disabled={sending || snap.pending.length === 0} onClick={send}>
            {sending ? "Sending…" : "Send now"}
          </button>
        </Card>
        <Card title="Recent activity" wide>
          {snap.crumbs.length === 0 ? (
            <p class="muted">Nothing recorded in this session yet.</p>
          ) : (
            <ul class="log" id="recent-activity">
              {snap.crumbs
                .slice()
                .reverse()
                .map((c, i) => (
                  <Event key={i} message={c.message} fields={c.fields} ts={c.ts} />
                ))}
            </ul>
          )}
        </Card>
      </div>
    </div>
  );
}
