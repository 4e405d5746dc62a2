import { Component, type ComponentChildren } from "preact";
import { reportJsError } from "../diagnostics/capture";

interface State {
  failed: boolean;
}

// The last line of defence: a screen tree that fails to render is reported
// as fatal and replaced by a way back.
export class ErrorBoundary extends Component<{ children: ComponentChildren }, State> {
  state: State = { failed: false };

  componentDidCatch(error: unknown) {
    reportJsError(error, true);
    this.setState({ failed: true });
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div class="fatal" role="alert">
        <h1>Something went wrong</h1>
        <p class="muted">Tessivane ran into a problem showing this screen. The problem has been recorded.</p>
        <button class="button primary" onClick={() => location.replace("/")}>
          Start again
        </button>
      </div>
    );
  }
}
