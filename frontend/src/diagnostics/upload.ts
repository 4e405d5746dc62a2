// Sends the pending entries to the instance's log endpoint, one upload at a
// time. Any failure keeps the entries for a later try; nothing here ever
// raises into the page.
import { currentAccount } from "../account/session";
import { desktopVersion, isDesktop } from "../host/desktop";
import { instanceBase } from "../host/instance";
import { dropSent, pendingSettled, readPending } from "./pending";

export interface DiagnosticsHostSession {
  baseUrl: string;
  token: string;
}

export type DiagnosticsHostSessionProvider = () =>
  | DiagnosticsHostSession
  | null
  | undefined
  | Promise<DiagnosticsHostSession | null | undefined>;

let provider: DiagnosticsHostSessionProvider | null = null;
let uploading = false;

// Where to upload when nobody is signed in here but a remote host knows us.
export function setDiagnosticsHostSession(next: DiagnosticsHostSessionProvider | null): void {
  provider = next;
}

async function destination(): Promise<DiagnosticsHostSession | null> {
  // The signed-in account's own instance and token.
  const account = currentAccount();
  if (account) return { baseUrl: account.instanceUrl, token: account.token };
  if (!provider) return null;
  const other = await provider();
  return other && other.baseUrl && other.token ? other : null;
}

async function appVersion(): Promise<string> {
  if (!isDesktop()) return __PAGE_VERSION__;
  try {
    return "desktop-" + ((await desktopVersion()) ?? __PAGE_VERSION__);
  } catch {
    return "desktop-" + __PAGE_VERSION__;
  }
}

export async function flushDiagnostics(): Promise<void> {
  if (uploading) return;
  uploading = true;
  try {
    const to = await destination();
    if (!to) return;
    await pendingSettled();
    const entries = readPending();
    if (entries.length === 0) return;
    const response = await fetch(instanceBase(to.baseUrl) + "/api/logs", {
      method: "POST",
      headers: { Authorization: "Bearer " + to.token, "Content-Type": "application/json" },
      // On the wire every entry carries its fields, null when it has none.
      body: JSON.stringify({ app_version: await appVersion(), entries: entries.map((e) => ({ ...e, fields: e.fields ?? null })) }),
    });
    // Only what was sent leaves the list: entries queued meanwhile stay.
    if (response.ok) await dropSent(entries);
  } catch {
    // kept for the next try
  } finally {
    uploading = false;
  }
}
