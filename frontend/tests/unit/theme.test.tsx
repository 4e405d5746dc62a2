// Light and dark: the page follows the desktop's preference until the person
// chooses one, keeps that choice across loads, and tells the window's
// dialogs the same.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "./fakeHost";

// The desktop's preference as the page's media query sees it.
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  vi.stubGlobal("matchMedia", (q: string) => (q === "(prefers-color-scheme: dark)" ? query : { matches: false, addEventListener() {}, removeEventListener() {} }));
  return {
    set(next: boolean) {
      dark = next;
      act(() => listeners.forEach((l) => l()));
    },
  };
}

let root: HTMLElement;
let themes: string[];
beforeEach(() => {
  localStorage.clear();
  removeFakeHost();
  delete document.documentElement.dataset.theme;
  root = document.body.appendChild(document.createElement("div"));
  installFakeHost();
  themes = [];
  (window as unknown as { runtime: Record<string, unknown> }).runtime.WindowSetTheme = (t: string) => themes.push(t);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
  removeFakeHost();
});

async function loadPage() {
  vi.resetModules();
  const theme = await import("../../src/app/theme");
  const { AppearanceCard } = await import("../../src/screens/AppearanceCard");
  theme.startTheme();
  act(() => render(<AppearanceCard />, root));
  return theme;
}

const shown = () => document.documentElement.dataset.theme;
const pick = (label: string) =>
  act(() => {
    const input = [...root.querySelectorAll("label")].find((l) => l.textContent === label)?.querySelector("input");
    input?.click();
  });
const checked = () => [...root.querySelectorAll("label")].find((l) => l.querySelector("input")?.checked)?.textContent;

describe("the theme", { timeout: 60_000 }, () => {
  it.each([
    { dark: true, theme: "dark" },
    { dark: false, theme: "light" },
  ])("follows the desktop at start (dark: $dark) and as it changes", async ({ dark, theme }) => {
    const system = fakeSystem(dark);
    await loadPage();
    expect(shown()).toBe(theme);
    expect(checked()).toBe("Match the system");
    expect(themes).toEqual(["system"]);
    system.set(!dark);
    expect(shown()).toBe(dark ? "light" : "dark");
  });

  it("keeps the person's choice over the desktop's, across loads, and hands it to the window", async () => {
    const system = fakeSystem(true);
    await loadPage();
    pick("Light");
    expect(shown()).toBe("light");
    expect(themes).toEqual(["system", "light"]);
    system.set(true);
    expect(shown()).toBe("light");

    // The next start keeps it.
    render(null, root);
    themes.length = 0;
    delete document.documentElement.dataset.theme;
    await loadPage();
    expect(shown()).toBe("light");
    expect(checked()).toBe("Light");
    expect(themes).toEqual(["light"]);

    // Back to the system's.
    pick("Match the system");
    expect(shown()).toBe("dark");
    expect(themes).toEqual(["light", "system"]);
  });
});
