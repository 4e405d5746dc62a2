// A reload of the web view on a deep path can come up without the host's
// binding (the shell binds at the page's root). Then the page remembers the
// path, goes back to "/" to get its binding, and returns to the path once
// the launch route has loaded the sign-in state.
import { tabStorage } from "../platform/browserStorage";

export const RESUME_PATH_KEY = "tessivane.desktopResumePath";
const APP_SCHEME = "tessivane-app:";
const APP_HOST = "app";

interface RecoveryWindow {
  location: { protocol: string; hostname: string; pathname: string; search: string; replace(url: string): void };
  go?: unknown;
}

export function servedByDesktopShell(loc: RecoveryWindow["location"]): boolean {
  return loc.protocol === APP_SCHEME || loc.hostname === APP_HOST;
}

// Runs first thing at document load. True when this load is only a step
// back to "/" and diagnostics should not start for it.
export function runDesktopReloadRecovery(win: RecoveryWindow = window as unknown as RecoveryWindow): boolean {
  const loc = win.location;
  const bound = win.go != null;
  const stored = tabStorage.get(RESUME_PATH_KEY);
  if (servedByDesktopShell(loc) && !bound && loc.pathname !== "/" && stored === null) {
    tabStorage.set(RESUME_PATH_KEY, loc.pathname + loc.search);
    loc.replace("/");
    return true;
  }
  if (loc.pathname === "/" && !bound && stored !== null) tabStorage.remove(RESUME_PATH_KEY);
  return false;
}

// Takes the stored path (once) if it is a path of this page.
export function takeResumePath(): string | null {
  const path = tabStorage.get(RESUME_PATH_KEY);
  tabStorage.remove(RESUME_PATH_KEY);
  return path !== null && usableResumePath(path) ? path : null;
}

export function usableResumePath(path: string): boolean {
  return path.startsWith("/") && !path.startsWith("//") && !path.startsWith("/\\");
}
