// Entries waiting for upload, in browser storage so that they survive the
// run that made them. Changes to the list go one after another through one
// chain, so two reports in the same moment cannot overwrite each other.
import { browserStorage } from "../platform/browserStorage";

export const PENDING_KEY = "diag_pending_v1";
export const MAX_PENDING = 20;

export type DiagnosticLevel = "info" | "warn" | "error";

export interface PendingEntry {
  level: DiagnosticLevel;
  message: string;
  fields?: Record<string, unknown>;
  ts: string;
}

export function readPending(): PendingEntry[] {
  const raw = browserStorage.get(PENDING_KEY);
  if (raw === null) return [];
  try {
    const value: unknown = JSON.parse(raw);
    return Array.isArray(value) ? (value as PendingEntry[]) : [];
  } catch {
    return [];
  }
}

function writePending(list: PendingEntry[]): void {
  browserStorage.set(PENDING_KEY, JSON.stringify(list));
}

export function appendCapped<T>(list: readonly T[], item: T, cap: number): T[] {
  return [...list, item].slice(-cap);
}

// Removes each of `sent` once (matched by content), keeping whatever was
// queued while they were on their way.
export function withoutSent(list: readonly PendingEntry[], sent: readonly PendingEntry[]): PendingEntry[] {
  const left = sent.map((e) => JSON.stringify(e));
  const out: PendingEntry[] = [];
  for (const entry of list) {
    const at = left.indexOf(JSON.stringify(entry));
    if (at >= 0) left.splice(at, 1);
    else out.push(entry);
  }
  return out;
}

let chain: Promise<void> = Promise.resolve();

function serialised(change: (list: PendingEntry[]) => PendingEntry[]): Promise<void> {
  const next = chain.then(() => writePending(change(readPending())));
  chain = next.catch(() => {});
  return chain;
}

export function queueEntry(entry: PendingEntry): Promise<void> {
  return serialised((list) => appendCapped(list, entry, MAX_PENDING));
}

export function dropSent(sent: readonly PendingEntry[]): Promise<void> {
  return serialised((list) => withoutSent(list, sent));
}

// Resolves once every change asked for so far is stored.
export function pendingSettled(): Promise<void> {
  return chain;
}
