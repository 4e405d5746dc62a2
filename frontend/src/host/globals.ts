// Where the desktop shell puts its two objects in the page's global scope:
// the bound application object (one promise-returning function per bound
// method, rejecting with the host's error text) and the shell's page runtime
// (host events, window title, opening links in the system browser).

export type BoundFunction = (...args: unknown[]) => Promise<unknown>;
export type BoundApp = Readonly<Record<string, BoundFunction | undefined>>;

export interface PageRuntime {
  EventsOn(name: string, callback: (...args: unknown[]) => void): () => void;
  BrowserOpenURL(url: string): void;
  WindowSetTitle(title: string): void;
  // Light or dark for the window's own parts (file dialogs); "system"
  // follows the desktop. Older hosts lack it.
  WindowSetTheme?(theme: "light" | "dark" | "system"): void;
}

interface HostGlobals {
  go?: { main?: { App?: BoundApp } };
  runtime?: PageRuntime;
}

function globals(): HostGlobals | undefined {
  return typeof window === "undefined" ? undefined : (window as unknown as HostGlobals);
}

// The page runs on the desktop exactly when the shell's binding root is there.
export function isDesktop(): boolean {
  return globals()?.go != null;
}

export function hostApp(): BoundApp | null {
  return globals()?.go?.main?.App ?? null;
}

// The host object when it offers `name`, else null.
export function hostWith(...names: string[]): BoundApp | null {
  const app = hostApp();
  if (!app) return null;
  for (const name of names) if (typeof app[name] !== "function") return null;
  return app;
}

export function pageRuntime(): PageRuntime | null {
  return globals()?.runtime ?? null;
}

// Calls one bound method. `app` comes from hostApp()/hostWith(); a method the
// host lacks rejects like any other failed call.
export function callHost<T>(app: BoundApp, name: string, ...args: unknown[]): Promise<T> {
  const fn = app[name];
  if (typeof fn !== "function") return Promise.reject(new Error(`${name}: not offered by this desktop app`));
  return fn(...args) as Promise<T>;
}

// The text of a failure: the host rejects with plain strings, the page with Errors.
export function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}
