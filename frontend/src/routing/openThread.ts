// Opening a chat from outside the chat screens (a notification's click):
// nothing happens when it is the chat on screen, another chat on screen is
// replaced, anything else gets the chat on top.
import { useEffect } from "preact/hooks";
import { onDesktopNavigate } from "../host/desktop";
import { currentRoute, push, replace } from "./history";

interface ChatRef {
  kind: string;
  id: string;
}

export function chatOf(route: string): ChatRef | null {
  const path = route.split(/[?#]/)[0];
  const m = /^\/chat\/([^/]+)\/([^/]+)\/?$/.exec(path);
  return m ? { kind: m[1], id: m[2] } : null;
}

export interface ThreadNavigation {
  currentRoute(): string;
  push(route: string): void;
  replace(route: string): void;
}

const pageNavigation: ThreadNavigation = { currentRoute, push, replace };

export function openThread(route: string, nav: ThreadNavigation = pageNavigation): void {
  const target = chatOf(route);
  const shown = chatOf(nav.currentRoute());
  if (target && shown && target.kind === shown.kind && target.id === shown.id) return;
  if (shown) nav.replace(route);
  else nav.push(route);
}

// Mounted at the root: clicks on desktop notifications open their route.
export function useNotificationClicks(): void {
  useEffect(() => onDesktopNavigate((route) => openThread(route)), []);
}
