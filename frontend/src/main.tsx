import { render } from "preact";
import { App } from "./app/App";
import { startPage } from "./app/start";
import { startTheme } from "./app/theme";
import { runDesktopReloadRecovery } from "./routing/reloadRecovery";
import "./style.css";

// A reload that lost the host's binding goes back to "/" first; this load
// then ends here.
if (!runDesktopReloadRecovery()) {
  startPage();
  startTheme();
  const root = document.getElementById("root");
  if (root) render(<App />, root);
}
