import { render } from "preact";
import { App } from "./app/App";
import { startTheme } from "./app/theme";
import { installCrashCapture } from "./diagnostics/capture";
import { runDesktopReloadRecovery } from "./routing/reloadRecovery";
import "./style.css";

// A reload that lost the host's binding goes back to "/" first; this load
// then ends here.
if (!runDesktopReloadRecovery()) {
  void installCrashCapture();
  startTheme();
  const root = document.getElementById("root");
  if (root) render(<App />, root);
}
