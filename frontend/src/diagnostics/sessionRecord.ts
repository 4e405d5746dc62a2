// The session record in browser storage: "active" while the page runs in
// front, "ended" once it was hidden or closed in an orderly way. A record
// still "active" at the next start, with no clean quit of the host after
// it, means the previous run died.
import { browserStorage, tabStorage } from "../platform/browserStorage";
import { breadcrumbs, nowIso, type Breadcrumb } from "./trail";

export const SESSION_KEY = "diag_session_v1";
export const SESSION_WRITE_DELAY_MS = 1000;
// In this tab's session storage: the updatedAt of the record that the last
// page hide wrote. A reload keeps it; a new window (after the program
// ended, orderly or not) starts without it.
export const PAGE_HIDDEN_KEY = "diag_page_hidden_v1";

export type SessionState = "active" | "ended";

export interface SessionRecord {
  state: SessionState;
  updatedAt: string;
  crumbs: Breadcrumb[];
  // Set when the page's own hide ended the session. In the desktop window
  // the page is also hidden when the program dies under it (the web
  // process outlives it for a moment), so such an end alone does not prove
  // an orderly one.
  endedBy?: "pagehide";
}

// The stored record, or null when there is none or it cannot be read.
export function readSessionRecord(): SessionRecord | null {
  const raw = browserStorage.get(SESSION_KEY);
  if (raw === null) return null;
  try {
    const value: unknown = JSON.parse(raw);
    if (!value || typeof value !== "object" || Array.isArray(value)) return null;
    const record = value as Partial<SessionRecord>;
    return {
      state: record.state === "active" ? "active" : "ended",
      updatedAt: typeof record.updatedAt === "string" ? record.updatedAt : "",
      crumbs: Array.isArray(record.crumbs) ? (record.crumbs as Breadcrumb[]) : [],
      ...(record.endedBy === "pagehide" ? { endedBy: "pagehide" as const } : {}),
    };
  } catch {
    return null;
  }
}

function storeNow(state: SessionState, endedBy?: "pagehide"): SessionRecord {
  const record: SessionRecord = { state, updatedAt: nowIso(), crumbs: breadcrumbs(), ...(endedBy ? { endedBy } : {}) };
  browserStorage.set(SESSION_KEY, JSON.stringify(record));
  return record;
}

// Writes wait until the start-up check has read the previous run's record.
let openGate: () => void = () => {};
const gate = new Promise<void>((resolve) => {
  openGate = resolve;
});
let hidden = false;
let backgrounded = false;
let timer: ReturnType<typeof setTimeout> | null = null;

export function allowSessionWrites(): void {
  openGate();
}

export async function writeSession(state: SessionState): Promise<void> {
  await gate;
  // A late "active" must not overwrite the "ended" written as the page hid,
  // and while in the background the record keeps saying so.
  if (state === "active" && hidden) return;
  storeNow(state === "active" && backgrounded ? "ended" : state);
}

export function setBackgrounded(value: boolean): void {
  backgrounded = value;
}

// After a breadcrumb: one "active" write a second later, however many crumbs
// come in between.
export function scheduleActiveWrite(): void {
  if (timer !== null) return;
  timer = setTimeout(() => {
    timer = null;
    void writeSession("active");
  }, SESSION_WRITE_DELAY_MS);
}

// The page is going away or into the back/forward cache: the record says so
// at once, since nothing may run after this.
export function markPageHidden(): void {
  hidden = true;
  if (timer !== null) {
    clearTimeout(timer);
    timer = null;
  }
  const record = storeNow("ended", "pagehide");
  tabStorage.set(PAGE_HIDDEN_KEY, record.updatedAt);
}

// The mark of the last page hide in this tab, taken (read and removed).
export function takePageHiddenMark(): string | null {
  const mark = tabStorage.get(PAGE_HIDDEN_KEY);
  tabStorage.remove(PAGE_HIDDEN_KEY);
  return mark;
}

export function markPageShown(): void {
  hidden = false;
  void writeSession("active");
}
