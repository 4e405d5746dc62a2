// The only place the page touches the host: the bound object and the shell's
// page runtime that the host places in the global scope.
type Bound = Record<string, (...args: unknown[]) => Promise<unknown>>;
interface Runtime {
  EventsOn(name: string, cb: (...args: unknown[]) => void): () => void;
  BrowserOpenURL(url: string): void;
  WindowSetTitle(title: string): void;
}
declare global {
  interface Window {
    go?: { main?: { App?: Bound } };
    runtime?: Runtime;
  }
}

function app(): Bound | null {
  return window.go?.main?.App ?? null;
}

export function isDesktop(): boolean {
  return window.go !== undefined;
}

export async function desktopVersion(): Promise<string | null> {
  const a = app();
  if (!a) return null;
  return (await a.Version()) as string;
}

export async function desktopPing(message: string): Promise<string> {
  const a = app();
  if (!a) throw "desktopPing: not running on desktop";
  return (await a.Ping(message)) as string;
}

export function desktopSetWindowTitle(text: string): void {
  try {
    window.runtime?.WindowSetTitle("Tessivane - " + text);
  } catch {
    // the title is cosmetic
  }
}

export async function desktopNotify(title: string, body: string, route: string): Promise<void> {
  const a = app();
  if (!a || !a.Notify) return;
  await a.Notify(title, body, route);
}

// The host sends "navigate" with the route of a clicked notification.
export function onDesktopNavigate(cb: (route: string) => void): void {
  window.runtime?.EventsOn("navigate", (route: unknown) => {
    if (typeof route === "string") cb(route);
  });
}
