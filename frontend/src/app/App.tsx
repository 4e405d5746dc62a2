// The page's frame: a sidebar to move between screens and the content area
// showing the screen of the current route.
import { useEffect, useRef, useState } from "preact/hooks";
import { ensureStoredSessionLoaded } from "../account/tokenStore";
import { desktopSetWindowTitle } from "../host/desktop";
import { matchRoute } from "../routing/match";
import { useDeepLinks } from "../routing/deepLinkListener";
import { useNotificationClicks } from "../routing/openThread";
import { useRoute } from "../routing/useRoute";
import { NotFoundScreen } from "../screens/NotFoundScreen";
import { ErrorBoundary } from "../ui/ErrorBoundary";
import { Banner } from "./Banner";
import { routes } from "./routes";
import { Sidebar } from "./Sidebar";
import { useSignedInName } from "./whoAmI";

function CurrentScreen() {
  const { path, query } = useRoute();
  let title = "Not found";
  let screen = <NotFoundScreen />;
  for (const route of routes) {
    const params = matchRoute(route.pattern, path);
    if (params) {
      const Screen = route.screen;
      title = route.pattern === "/chat/:kind/:id" ? query.get("name") || route.title : route.title;
      screen = <Screen params={params} query={query} />;
      break;
    }
  }
  // Signed in, the window is named after the account, so that windows of
  // several accounts on one desktop are told apart; otherwise after the screen.
  const name = useSignedInName();
  useEffect(() => {
    desktopSetWindowTitle(name ?? title);
    document.title = title === "Starting" ? "Tessivane" : `${title} - Tessivane`;
  }, [title, name]);
  return <ErrorBoundary key={path}>{screen}</ErrorBoundary>;
}

export function App() {
  useDeepLinks();
  useNotificationClicks();
  const { path } = useRoute();
  const [, setSessionLoaded] = useState(false);
  useEffect(() => {
    void ensureStoredSessionLoaded().then(() => setSessionLoaded(true));
  }, []);
  // Keyboard users land in the new screen after moving (not at the start:
  // focus stays where the window gives it).
  const firstPath = useRef(path);
  useEffect(() => {
    if (path !== firstPath.current) document.getElementById("content")?.focus({ preventScroll: true });
    firstPath.current = "";
  }, [path]);
  return (
    <ErrorBoundary>
      <div class="frame">
        <a class="skip" href="#content">
          Skip to content
        </a>
        <Sidebar path={path} />
        <main id="content" class="content" tabIndex={-1}>
          <Banner />
          <CurrentScreen />
        </main>
      </div>
    </ErrorBoundary>
  );
}
