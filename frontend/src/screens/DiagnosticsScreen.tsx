import { useEffect, useState } from "preact/hooks";
import { breadcrumbs, flushDiagnostics, readPending, readSessionRecord, type Breadcrumb, type PendingEntry, type SessionRecord } from "../diagnostics";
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

function time(ts: string): string {
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? ts : d.toLocaleString();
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
        (reply) => live && setBridge(reply),
        (e) => live && setBridge("failed: " + errorMessage(e)),
      );
    } else {
      setBridge("Not running in the desktop app");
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
              ["Session", snap.session ? snap.session.state : "none"],
              ["Last recorded", snap.session ? time(snap.session.updatedAt) : "never"],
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
                <li key={i} class={`level-${e.level}`}>
                  <span class="tag">{e.level}</span> {e.message}
                  <span class="muted"> · {time(e.ts)}</span>
                </li>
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
            <ul class="log">
              {snap.crumbs
                .slice()
                .reverse()
                .map((c, i) => (
                  <li key={i}>
                    {c.message}
                    {c.fields ? <code class="fields"> {JSON.stringify(c.fields)}</code> : null}
                    <span class="muted"> · {time(c.ts)}</span>
                  </li>
                ))}
            </ul>
          )}
        </Card>
      </div>
    </div>
  );
}
