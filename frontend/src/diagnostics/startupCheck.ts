// At every start: did the previous run end abnormally? The host writes the
// time of each clean shut-down into its store; a session record that was
// still "active" after the last clean quit means the page never saw its end.
import { desktopKVStore } from "../host/desktop";
import { queueEntry, type PendingEntry } from "./pending";
import type { SessionRecord } from "./sessionRecord";
import { describeCrumb, nowIso } from "./trail";

export const CLEAN_QUIT_KEY = "diag_clean_quit_v1";
export const ABNORMAL_TERMINATION_MESSAGE =
  "client abnormal termination: previous session ended without backgrounding (native crash, watchdog, or foreground memory kill)";

// Milliseconds of an RFC 3339 / ISO 8601 time, or NaN. Fractions longer than
// milliseconds (the host writes up to nine digits) are cut, not refused.
export function parseTime(text: string): number {
  const m = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$/i.exec(text.trim());
  if (!m) return NaN;
  const fraction = m[2] ? "." + m[2].slice(0, 3).padEnd(3, "0") : "";
  return Date.parse(m[1] + fraction + m[3].toUpperCase());
}

export function previousRunWasClean(marker: string | null, record: SessionRecord): boolean {
  if (marker === null) return false;
  const quit = parseTime(marker);
  if (Number.isNaN(quit)) return false;
  const seen = parseTime(record.updatedAt);
  return Number.isNaN(seen) || quit >= seen;
}

export function abnormalTerminationEntry(record: SessionRecord): PendingEntry {
  return {
    level: "error",
    message: ABNORMAL_TERMINATION_MESSAGE,
    fields: {
      previous_session_last_seen: record.updatedAt,
      last_breadcrumbs: record.crumbs.slice(-6).map((c) => describeCrumb(c, true)),
    },
    ts: nowIso(),
  };
}

async function takeCleanQuitMarker(): Promise<string | null> {
  const store = desktopKVStore();
  if (!store) return null;
  try {
    if (!(await store.available())) return null;
    const marker = await store.getItem(CLEAN_QUIT_KEY);
    if (marker !== null) await store.removeItem(CLEAN_QUIT_KEY).catch(() => {});
    return marker;
  } catch {
    return null;
  }
}

// A session that the page's hide ended, in the desktop window: orderly when
// the page was hidden by a reload of this same window (its mark is in this
// tab's session storage) or when the program quit cleanly afterwards (its
// marker exists; every start takes it away). Otherwise the program died and
// its page was hidden on the way down.
export function pageHideWasOrderly(marker: string | null, record: SessionRecord, hiddenMark: string | null): boolean {
  if (hiddenMark !== null && hiddenMark === record.updatedAt) return true;
  return marker !== null && !Number.isNaN(parseTime(marker));
}

export interface StartupFacts {
  desktop: boolean;
  hiddenMark: string | null; // from takePageHiddenMark()
}

// `record` is the previous run's session record, read before this run wrote any.
export async function runStartupCheck(record: SessionRecord | null, facts: StartupFacts = { desktop: false, hiddenMark: null }): Promise<void> {
  const marker = await takeCleanQuitMarker();
  if (!record) return;
  if (record.state !== "active") {
    if (!facts.desktop || record.endedBy !== "pagehide") return;
    if (pageHideWasOrderly(marker, record, facts.hiddenMark)) return;
  } else if (previousRunWasClean(marker, record)) {
    return;
  }
  await queueEntry(abnormalTerminationEntry(record));
}
