// Starts diagnostics for this page load: the start-up check of the previous
// run, the session record kept in step with the page's life, and reports of
// uncaught errors and unhandled rejections.
import { errorMessage } from "../host/globals";
import { reportDiagnostic } from "./report";
import { desktopPing } from "../host/desktop";
import { isDesktop } from "../host/globals";
import {
  allowSessionWrites,
  markPageHidden,
  markPageShown,
  readSessionRecord,
  setBackgrounded,
  takePageHiddenMark,
  writeSession,
} from "./sessionRecord";
import { runStartupCheck } from "./startupCheck";
import { breadcrumbs, cutStack, describeCrumb } from "./trail";
import { flushDiagnostics } from "./upload";

function stackOf(error: unknown): string | undefined {
  return error && typeof error === "object" && typeof (error as { stack?: unknown }).stack === "string"
    ? (error as { stack: string }).stack
    : undefined;
}

// `fatal` marks an error that left the page unable to go on (the root of the
// screen tree failed to render).
export function reportJsError(error: unknown, fatal: boolean): void {
  const last = breadcrumbs()
    .slice(-4)
    .map((c) => describeCrumb(c, false));
  reportDiagnostic("error", `client js error${fatal ? " (fatal)" : ""}: ${errorMessage(error)}`, {
    fatal,
    stack: cutStack(stackOf(error)),
    last_breadcrumbs: last,
  });
}

// The page went into the background: the session ends in an orderly way.
// In the desktop window the page is hidden also when the program dies under
// it (its web process outlives it for a moment), so there the end is
// recorded only once the host has answered a call.
async function endForBackground(): Promise<void> {
  if (isDesktop()) {
    try {
      await desktopPing("background");
    } catch {
      return;
    }
    if (document.visibilityState !== "hidden") return;
  }
  setBackgrounded(true);
  await writeSession("ended");
}

let installed = false;

export async function installCrashCapture(): Promise<void> {
  if (installed || typeof window === "undefined") return;
  installed = true;
  // Read before anything of this run can write it.
  const previous = readSessionRecord();
  const hiddenMark = takePageHiddenMark();

  window.addEventListener("pagehide", markPageHidden);
  window.addEventListener("beforeunload", markPageHidden);
  window.addEventListener("pageshow", markPageShown);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") {
      void endForBackground();
      return;
    }
    setBackgrounded(false);
    void writeSession("active");
    void flushDiagnostics();
  });
  window.addEventListener("error", (event: ErrorEvent) => {
    reportJsError(event.error ?? event.message, false);
  });
  window.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    reportDiagnostic("warn", "client unhandled rejection: " + errorMessage(event.reason), {
      stack: cutStack(stackOf(event.reason)),
    });
  });

  try {
    await runStartupCheck(previous, { desktop: isDesktop(), hiddenMark });
  } catch {
    // a failed check reports nothing
  }
  allowSessionWrites();
  await writeSession("active");
}
