// The Diagnostics and About screens as a person reads them: events in
// sentences with their time, the raw records only behind a fold; whether
// updates are configured said once.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "./fakeHost";

let root: HTMLElement;
beforeEach(() => {
  localStorage.clear();
  removeFakeHost();
  vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new Error("offline"))));
  root = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
  removeFakeHost();
});

// Text on screen outside the folded details.
function visibleText(): string {
  const copy = root.cloneNode(true) as HTMLElement;
  copy.querySelectorAll("details pre").forEach((e) => e.remove());
  return copy.textContent ?? "";
}

async function show(load: () => Promise<preact.ComponentType>) {
  const Screen = await load();
  await act(async () => render(<Screen />, root));
}

describe("Diagnostics", { timeout: 60_000 }, () => {
  it("tells what happened and when in sentences, with the raw record behind a fold", async () => {
    installFakeHost({ answers: { Ping: (m) => "pong: " + m } });
    vi.resetModules();
    const report = await import("../../src/diagnostics/report");
    report.addBreadcrumb("signed in");
    report.reportDiagnostic("warn", "chat message could not be decrypted", { conversation_id: 7, seq: 3, error: "mls: wrong epoch" });
    report.reportDiagnostic("error", "client js error: x is not a function", { stack: "at f" });
    await show(async () => (await import("../../src/screens/DiagnosticsScreen")).DiagnosticsScreen);
    await vi.waitFor(() => expect(visibleText()).toContain("Connected"));

    const text = visibleText();
    expect(text).toContain("You signed in.");
    expect(text).toContain("A message in chat 7 could not be decrypted (mls: wrong epoch).");
    expect(text).toContain("The page hit an error: x is not a function.");
    expect(text).toMatch(/Today at \d/);
    expect(text).not.toContain("pong");
    expect(text).not.toContain("{");
    // Each event keeps its record, folded.
    const folds = [...root.querySelectorAll("#recent-activity details")];
    expect(folds).toHaveLength(3);
    expect(folds.every((d) => !(d as HTMLDetailsElement).open)).toBe(true);
    expect(JSON.parse(folds[0].querySelector("pre")?.textContent ?? "")).toMatchObject({ message: "client js error: x is not a function", fields: { stack: "at f" } });
  });

  it("says so when the desktop app does not answer", async () => {
    installFakeHost({ answers: { Ping: () => Promise.reject("bridge: shutting down") } });
    vi.resetModules();
    await show(async () => (await import("../../src/screens/DiagnosticsScreen")).DiagnosticsScreen);
    await vi.waitFor(() => expect(visibleText()).toContain("The desktop app did not answer (bridge: shutting down)."));
  });
});

describe("About", { timeout: 60_000 }, () => {
  const info = (configured: boolean, available = false) => ({ configured, available, version: available ? "1.0.3" : "", current: "1.0.2", notesUrl: "" });
  it.each([
    { name: "not configured", answer: () => info(false), says: "Not configured: this build of Tessivane does not look for updates.", daily: false, button: false },
    { name: "up to date", answer: () => info(true), says: "Up to date", daily: true, button: true },
    { name: "an update", answer: () => info(true, true), says: "1.0.3 available", daily: true, button: true },
    { name: "a failed check", answer: () => Promise.reject("updater: manifest: HTTP 503"), says: "updater: manifest: HTTP 503", daily: false, button: true },
  ])("says once whether updates are configured: $name", async ({ answer, says, daily, button }) => {
    installFakeHost({ answers: { UpdateCheck: answer, Version: () => "1.0.2", Platform: () => "linux" } });
    vi.resetModules();
    await show(async () => (await import("../../src/screens/AboutScreen")).AboutScreen);
    await vi.waitFor(() => expect(root.querySelector("#update-status")?.textContent).toContain(says));
    expect(visibleText().includes("once a day")).toBe(daily);
    const check = [...root.querySelectorAll("button")].some((b) => b.textContent === "Check for updates");
    expect(check).toBe(button);
  });
});
