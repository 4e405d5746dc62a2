import { useEffect, useState } from "preact/hooks";
import { desktopPlatform, desktopSidecarStatus, desktopVersion, isDesktop } from "../host/desktop";
import { currentInstanceUrl } from "../host/instance";
import type { SidecarStatus } from "../host/records";
import { probeLocalModels } from "../features/localModels";
import { checkForUpdates, installLabel, installUpdate, type UpdateView } from "../features/updates";
import { Card, Facts, ScreenHeader } from "../ui/parts";

export function agentText(status: SidecarStatus | null): string {
  if (!status || !status.available) return "Unavailable";
  return `${status.crate} (protocol ${status.protocol})`;
}

interface HostFacts {
  version: string;
  platform: string;
  agent: string;
}

async function readHostFacts(): Promise<HostFacts> {
  const [version, platform, sidecar] = await Promise.all([
    desktopVersion().catch(() => null),
    desktopPlatform().catch(() => null),
    desktopSidecarStatus().catch(() => null),
  ]);
  return { version: version ?? "unknown", platform: platform ?? "unknown", agent: agentText(sidecar) };
}

// Whether this build looks for updates at all is known from the first check,
// made when the screen opens (a build without an update key answers at once,
// without asking the network): said once, and the check offered only when
// there is something to check.
function Updates() {
  const [view, setView] = useState<UpdateView | null>(null);
  const [busy, setBusy] = useState<"" | "Checking..." | "Installing...">("Checking...");
  const run = async (label: "Checking..." | "Installing...", work: () => Promise<UpdateView>) => {
    setBusy(label);
    try {
      setView(await work());
    } finally {
      setBusy("");
    }
  };
  useEffect(() => {
    void run("Checking...", checkForUpdates);
  }, []);
  if (view?.configured === false) {
    return (
      <Card title="Updates">
        <p class="status" id="update-status">
          Not configured: this build of Tessivane does not look for updates. New versions are installed by hand.
        </p>
      </Card>
    );
  }
  return (
    <Card title="Updates">
      {view?.configured ? <p class="muted">Tessivane looks for updates by itself once a day.</p> : null}
      <p class="status" role="status" aria-live="polite" id="update-status">
        {busy || view?.status}
      </p>
      <div class="row">
        <button class="button" disabled={busy !== ""} onClick={() => run("Checking...", checkForUpdates)}>
          Check for updates
        </button>
        {view?.installable && !busy ? (
          <button class="button primary" onClick={() => run("Installing...", installUpdate)}>
            {installLabel(view.installable)}
          </button>
        ) : null}
      </div>
    </Card>
  );
}

export function AboutScreen() {
  const desktop = isDesktop();
  const [facts, setFacts] = useState<HostFacts | null>(null);
  const [models, setModels] = useState<string | null>(null);
  useEffect(() => {
    if (!desktop) return;
    let live = true;
    void readHostFacts().then((f) => live && setFacts(f));
    void probeLocalModels().then((line) => live && setModels(line));
    return () => {
      live = false;
    };
  }, [desktop]);
  return (
    <div class="screen">
      <ScreenHeader title="About Tessivane" subtitle="The desktop client for end-to-end encrypted conversations." />
      <div class="grid">
        <Card title="This app">
          {desktop ? (
            <Facts
              rows={[
                ["Version", facts && <span id="about-version">{facts.version}</span>],
                ["Platform", facts && <span id="about-platform">{facts.platform}</span>],
                ["Encryption agent", facts && <span id="about-agent">{facts.agent}</span>],
                ["Instance", currentInstanceUrl()],
              ]}
            />
          ) : (
            <Facts
              rows={[
                ["Version", `${__PAGE_VERSION__} (web)`],
                ["Instance", currentInstanceUrl()],
              ]}
            />
          )}
          {models ? <p class="status ok">{models}</p> : null}
        </Card>
        {desktop ? <Updates /> : null}
      </div>
    </div>
  );
}
