// The page's navigation: the browser history, with one list of listeners
// that the screens follow. Routes are paths with an optional query.

type Listener = () => void;
const listeners = new Set<Listener>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

if (typeof window !== "undefined") window.addEventListener("popstate", notify);

// The current route: path and query.
export function currentRoute(): string {
  if (typeof location === "undefined") return "/";
  return location.pathname + location.search;
}

export function currentPath(): string {
  return typeof location === "undefined" ? "/" : location.pathname;
}

export function push(route: string): void {
  if (route === currentRoute()) return;
  history.pushState(null, "", route);
  notify();
}

export function replace(route: string): void {
  history.replaceState(null, "", route);
  notify();
}

export function back(): void {
  history.back();
}

export function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
