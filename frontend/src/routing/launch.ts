// The launch route: the page's entry screen decides where a start lands,
// once the instance and the stored sign-in state are known.
import { ensureStoredSessionLoaded } from "../account/tokenStore";
import { isSignedIn } from "../account/session";
import { flushDiagnostics } from "../diagnostics/upload";
import { addBreadcrumb } from "../diagnostics/report";
import { isDesktop } from "../host/desktop";
import { takeResumePath } from "./reloadRecovery";

export const HOME_ROUTE = "/home";
export const BROWSER_ROUTE = "/(tabs)/browser";
export const WELCOME_ROUTE = "/welcome";

// Services that run while someone is signed in on the desktop (real-time
// connection, chat notifications, ...): registered by their features,
// started by the launch route.
type BackgroundService = () => void | Promise<void>;
const services: BackgroundService[] = [];

export function registerBackgroundService(start: BackgroundService): void {
  services.push(start);
}

function startBackgroundServices(): void {
  for (const start of services) {
    Promise.resolve()
      .then(start)
      .catch((error) => console.warn("[launch] background service failed to start", error));
  }
}

// Where this start goes. The instance override is read when used, so only
// the sign-in state needs loading here.
export async function resolveLaunchRoute(): Promise<string> {
  await ensureStoredSessionLoaded();
  const resume = takeResumePath();
  if (!isSignedIn()) return WELCOME_ROUTE;
  if (!isDesktop()) return BROWSER_ROUTE;
  void flushDiagnostics();
  startBackgroundServices();
  return resume ?? HOME_ROUTE;
}

// Runs of the launch route still loading the sign-in state end without
// navigating once this number moves on.
let launchGeneration = 0;

// A deep link was pushed: it is where the person wants to be, so a launch
// route still loading must not replace it afterwards.
export function cancelLaunchRoute(): void {
  launchGeneration++;
}

export async function runLaunchRoute(navigate: (route: string) => void): Promise<void> {
  const generation = launchGeneration;
  const route = await resolveLaunchRoute();
  if (generation !== launchGeneration) {
    addBreadcrumb("launch route cancelled by a deep link", { route });
    return;
  }
  addBreadcrumb("launch", { route });
  navigate(route);
}
