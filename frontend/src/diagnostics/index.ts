// Page diagnostics: a trail of breadcrumbs, a queue of reports uploaded to the
// instance, and the detection of a previous run that ended abnormally.
export { addBreadcrumb, reportDiagnostic } from "./report";
export { flushDiagnostics, setDiagnosticsHostSession, type DiagnosticsHostSession } from "./upload";
export { installCrashCapture, reportJsError } from "./capture";
export { readPending, type PendingEntry, type DiagnosticLevel } from "./pending";
export { readSessionRecord, type SessionRecord } from "./sessionRecord";
export { breadcrumbs, type Breadcrumb } from "./trail";
