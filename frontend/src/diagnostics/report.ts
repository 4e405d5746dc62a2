// What the rest of the page calls: breadcrumbs for the trail, reports for
// things worth telling the instance about.
import { queueEntry, type DiagnosticLevel } from "./pending";
import { scheduleActiveWrite } from "./sessionRecord";
import { nowIso, pushBreadcrumb } from "./trail";
import { flushDiagnostics } from "./upload";

export function addBreadcrumb(message: string, fields?: Record<string, unknown>): void {
  pushBreadcrumb(message, fields);
  scheduleActiveWrite();
}

export function reportDiagnostic(level: DiagnosticLevel, message: string, fields?: Record<string, unknown>): void {
  try {
    addBreadcrumb(message, fields);
    const entry = fields === undefined ? { level, message, ts: nowIso() } : { level, message, fields, ts: nowIso() };
    void queueEntry(entry).then(flushDiagnostics, () => {});
  } catch {
    // diagnostics never raise into the page
  }
}
