import { useEffect } from "preact/hooks";
import { replace } from "../routing/history";
import { runLaunchRoute } from "../routing/launch";

// The entry screen: shown for the moment it takes to load the sign-in state.
export function LaunchScreen() {
  useEffect(() => {
    void runLaunchRoute(replace);
  }, []);
  return (
    <div class="launch" aria-busy="true">
      <span class="spinner" aria-hidden="true" />
      <span class="muted">Starting Tessivane…</span>
    </div>
  );
}
