// The page's navigation: the browser history, with one list of listeners
// that the screens follow. Routes are paths with an optional query.

type Listener = () => void;
const listeners = new Set<Listener>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

if (typeof window !== "undefined") window.addEventListener("popstate", notify);

// Where a route that is not one of the page's own paths (a link of another
// scheme or origin that no screen handles) is kept: the history entry keeps
// the route itself, the address bar shows this path, and no screen matches it.
export const FOREIGN_LINK_PATH = "/link";

interface ForeignEntry {
  foreignRoute: string;
}

// A path of this page (and origin), as opposed to a link elsewhere.
export function isPageRoute(route: string): boolean {
  return route.startsWith("/") && !route.startsWith("//") && !route.startsWith("/\\");
}

function foreignRouteHere(): string | null {
  if (typeof history === "undefined") return null;
  const state = history.state as Partial<ForeignEntry> | null;
  return state && typeof state.foreignRoute === "string" ? state.foreignRoute : null;
}

// The current route: path and query (or the foreign link pushed as it was).
export function currentRoute(): string {
  if (typeof location === "undefined") return "/";
  return foreignRouteHere() ?? location.pathname + location.search;
}

export function currentPath(): string {
  return typeof location === "undefined" ? "/" : location.pathname;
}

function write(route: string, how: "pushState" | "replaceState"): void {
  if (isPageRoute(route)) history[how](null, "", route);
  else history[how]({ foreignRoute: route } satisfies ForeignEntry, "", FOREIGN_LINK_PATH);
}

export function push(route: string): void {
  if (route === currentRoute()) return;
  write(route, "pushState");
  notify();
}

export function replace(route: string): void {
  write(route, "replaceState");
  notify();
}

export function back(): void {
  history.back();
}

export function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
