// Deep links, mounted once at the root: links the host sends while the page
// runs, and the one that started (or reached) the program before the page
// was listening.
import { useEffect } from "preact/hooks";
import { desktopConsumePendingDeepLink, desktopSignalFrontendReady, onDesktopDeepLink } from "../host/desktop";
import { addBreadcrumb } from "../diagnostics/report";
import { rewriteDeepLinkPath, normaliseRoutePath } from "./deepLinks";
import { currentRoute, push } from "./history";
import { cancelLaunchRoute } from "./launch";

export const DEEP_LINK_RETRY_MS = 500;

export interface Navigation {
  push(route: string): void;
  currentRoute(): string;
}

const pageNavigation: Navigation = { push, currentRoute };

// Starts listening; the returned function stops (cancelling a pending re-push).
export function startDeepLinks(nav: Navigation = pageNavigation): () => void {
  let active = true;
  let retry: ReturnType<typeof setTimeout> | null = null;
  const open = (link: string) => {
    const route = rewriteDeepLinkPath(link);
    addBreadcrumb("deep link opened", { route });
    cancelLaunchRoute();
    nav.push(route);
    return route;
  };
  const unsubscribe = onDesktopDeepLink((link) => {
    if (active) open(link);
  });
  void (async () => {
    try {
      await desktopSignalFrontendReady();
      const pending = await desktopConsumePendingDeepLink();
      if (!pending || !active) return;
      const route = open(pending);
      // The first push can be lost to a navigation the launch route makes at
      // the same moment; try once more if the page is elsewhere.
      retry = setTimeout(() => {
        retry = null;
        if (active && normaliseRoutePath(nav.currentRoute()) !== normaliseRoutePath(route)) nav.push(route);
      }, DEEP_LINK_RETRY_MS);
    } catch (error) {
      console.warn("[deeplink] pending link could not be taken", error);
    }
  })();
  return () => {
    active = false;
    if (retry !== null) clearTimeout(retry);
    unsubscribe();
  };
}

export function useDeepLinks(): void {
  useEffect(() => startDeepLinks(), []);
}
