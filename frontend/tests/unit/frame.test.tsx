// The frame around every screen says who is signed in: the window title and
// the sidebar carry the account's name (and its initials), and follow a
// sign-in or sign-out.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "./fakeHost";

let root: HTMLElement;
beforeEach(() => {
  localStorage.clear();
  removeFakeHost();
  vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new Error("offline"))));
  history.replaceState(null, "", "/about");
  root = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
  vi.doUnmock("../../src/chat/service");
  removeFakeHost();
});

const fakeEngine = (username: string) => ({ ctx: { me: { userId: 1, username } }, on: () => () => {} });

// The page with a chat engine that knows `name` as the account's (none: not
// signed in); `signIn` makes one later, as a sign-in does.
async function loadFrame(name: string | null) {
  vi.resetModules();
  let engine = name === null ? null : fakeEngine(name);
  const listeners = new Set<() => void>();
  vi.doMock("../../src/chat/service", async (original) => ({
    ...(await original<typeof import("../../src/chat/service")>()),
    chatEngine: () => engine,
    onEngineChange: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  }));
  const { App } = await import("../../src/app/App");
  await act(async () => render(<App />, root));
  return {
    signIn(as: string | null) {
      engine = as === null ? null : fakeEngine(as);
      act(() => listeners.forEach((l) => l()));
    },
  };
}

const who = () => root.querySelector("#whoami");

// The first test also compiles the whole page.
describe("who is signed in", { timeout: 60_000 }, () => {
  it.each([
    { name: null, title: "Tessivane - About", shown: null },
    { name: "alice", title: "Tessivane - alice", shown: "ALalice" },
    { name: "carol.jones", title: "Tessivane - carol.jones", shown: "CJcarol.jones" },
  ])("names the window and the sidebar after $name", async ({ name, title, shown }) => {
    const host = installFakeHost();
    await loadFrame(name);
    expect(host.title).toBe(title);
    expect(who()?.textContent ?? null).toBe(shown);
  });

  it("follows a sign-in and a sign-out", async () => {
    const host = installFakeHost();
    const frame = await loadFrame(null);
    frame.signIn("bob");
    expect(host.title).toBe("Tessivane - bob");
    expect(who()?.getAttribute("href")).toBe("/account");
    frame.signIn(null);
    expect(host.title).toBe("Tessivane - About");
    expect(who()).toBeNull();
  });
});
