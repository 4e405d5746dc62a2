// The signed-in account as captured at sign-in: its requests keep going to
// the instance it signed in at, the instance cannot be changed while it is
// signed in, a wrong password is told as such (and signs nobody out), work
// of an account that ended writes nothing, and the account's other sessions
// are listed and ended after one confirmation.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "./fakeHost";

interface Seen {
  url: string;
  method: string;
  auth: string | null;
}

// A small instance behind fetch: accounts alice (1) and bob (2), whose
// password is "password-1"; answers for the password routes chosen by the test.
function stubInstance(password: { status: number; body: unknown; me?: number } = { status: 204, body: null }) {
  const seen: Seen[] = [];
  const json = (status: number, body: unknown) =>
    new Response(body === null ? null : JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const headers = (init.headers ?? {}) as Record<string, string>;
      const method = init.method ?? "GET";
      seen.push({ url, method, auth: headers.Authorization ?? null });
      const path = new URL(url).pathname;
      if (path === "/api/sessions") {
        const body = JSON.parse(String(init.body)) as { username: string };
        const id = body.username === "alice" ? 1 : 2;
        return json(200, { token: "tok-" + body.username, user_id: id, username: body.username, expires_at: 0 });
      }
      if (path === "/api/me" && method === "GET") return json(password.me ?? 200, password.me === 401 ? { error: "invalid or expired token" } : { user_id: 1, username: "alice", created_at: 0, device_id: null });
      if (path === "/api/me/password" || (path === "/api/me" && method === "DELETE")) return json(password.status, password.body);
      if (path === "/api/sessions/current") return json(204, null);
      return json(404, { error: "no such route" });
    }),
  );
  return seen;
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  removeFakeHost();
});
afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeHost();
});

async function load() {
  vi.resetModules();
  const account = await import("../../src/chat/account");
  // What the page's start-up does: a refused token signs the account out.
  account.watchSignedOutElsewhere();
  return {
    account,
    service: await import("../../src/chat/service"),
    session: await import("../../src/account/session"),
    instance: await import("../../src/host/instance"),
    history: await import("../../src/routing/history"),
    card: await import("../../src/screens/InstanceCard"),
    welcome: await import("../../src/screens/WelcomeScreen"),
    sessions: await import("../../src/screens/chat/SessionsCard"),
    mls: await import("../../src/chat/mlsNative"),
    backend: await import("../../src/storage/backend"),
    // The same copy of preact as the screens loaded above.
    preact: await import("preact"),
    act: (await import("preact/test-utils")).act,
  };
}

describe("the instance while signed in", () => {
  it("cannot be changed, and requests keep going to the instance signed in at", async () => {
    const seen = stubInstance();
    localStorage.setItem("instance_url_override", "http://a.test");
    const m = await load();
    await m.account.signIn("alice", "password-1");
    expect(() => m.instance.setInstanceOverride("http://b.test")).toThrow(m.session.INSTANCE_LOCKED);
    expect(m.instance.currentInstanceUrl()).toBe("http://a.test");

    // Even when the stored setting changes behind the page's back.
    localStorage.setItem("instance_url_override", "http://b.test");
    await m.service.instanceApi().me();
    expect(seen.at(-1)).toEqual({ url: "http://a.test/api/me", method: "GET", auth: "Bearer tok-alice" });

    localStorage.setItem("instance_url_override", "http://a.test");
    await m.account.signOut();
    m.instance.setInstanceOverride("http://c.test");
    expect(m.instance.currentInstanceUrl()).toBe("http://c.test");
  });

  it("is shown without a way to change it, and the welcome screen sends a signed-in person home", async () => {
    stubInstance();
    const m = await load();
    const { act } = m;
    const show = (screen: () => unknown) => act(() => m.preact.render(m.preact.h(screen as never, {}), root));
    const render = (nothing: null, at: HTMLElement) => m.preact.render(nothing, at);
    const root = document.createElement("div");
    document.body.append(root);
    show(m.card.InstanceCard);
    expect(root.querySelector("#instance-url")).not.toBeNull();

    await m.account.signIn("alice", "password-1");
    act(() => render(null, root));
    show(m.card.InstanceCard);
    expect(root.querySelector("#instance-url")).toBeNull();
    expect(root.textContent).toContain(m.session.INSTANCE_LOCKED);

    // Back from home after signing in lands on the welcome route again.
    m.history.replace("/home");
    m.history.push("/welcome");
    act(() => render(null, root));
    show(m.welcome.WelcomeScreen);
    expect(m.history.currentRoute()).toBe("/home");
    expect(root.querySelector("#instance-url")).toBeNull();
    act(() => render(null, root));
    root.remove();
  });
});

describe("a wrong password", () => {
  it.each([
    ["change, 403", "change", { status: 403, body: { error: "wrong password" } }, "wrong"],
    ["delete, 403", "delete", { status: 403, body: { error: "wrong password" } }, "wrong"],
    ["change, 401 of an earlier instance, token still good", "change", { status: 401, body: { error: "wrong password" }, me: 200 }, "wrong"],
    ["delete, 401 of an earlier instance, token still good", "delete", { status: 401, body: { error: "wrong password" }, me: 200 }, "wrong"],
    ["change, 401 and the token refused too", "change", { status: 401, body: { error: "invalid or expired token" }, me: 401 }, "signed out"],
  ] as const)("%s", async (_, what, answer, outcome) => {
    stubInstance(answer);
    const m = await load();
    await m.account.signIn("alice", "password-1");
    const run = what === "change" ? m.account.changePassword("nope-nope", "new-password") : m.account.deleteAccount("nope-nope");
    if (outcome === "wrong") {
      await expect(run).rejects.toThrow(what === "change" ? m.account.WRONG_PASSWORD : m.account.WRONG_PASSWORD_DELETE);
      expect(m.session.currentAccount()?.userId).toBe("1");
      expect(localStorage.getItem("auth_token")).toBe("tok-alice");
    } else {
      await expect(run).rejects.toThrow();
      await vi.waitFor(() => expect(m.session.currentAccount()).toBeNull());
      expect(m.history.currentRoute()).toBe("/welcome?signedout=1");
    }
  });
});

describe("an account that ended", () => {
  it("has its storage and MLS calls refused, so its work writes nothing anywhere", async () => {
    stubInstance();
    const fake = installFakeHost({ answers: { SecretGet: () => "" } });
    const m = await load();
    await m.account.signIn("alice", "password-1");
    const alice = m.session.currentAccount();
    if (!alice) throw new Error("not signed in");
    const mls = m.mls.getMlsNative(alice);
    await alice.storage.setItem("before", "1");
    const calls = fake.calls.filter((c) => c.name === "MlsProcessIncoming").length;

    await m.account.signIn("bob", "password-1");
    expect(alice.ended).toBe(true);
    await expect(alice.storage.setItem("after", "1")).rejects.toThrow("this sign-in has ended");
    await expect(Promise.resolve().then(() => mls?.processIncoming("g", "m"))).rejects.toThrow("this sign-in has ended");
    expect(fake.calls.filter((c) => c.name === "MlsProcessIncoming")).toHaveLength(calls);

    const keys = await (await m.backend.storageBackend()).getAllKeys();
    expect(keys.filter((k) => k.endsWith(":after"))).toEqual([]);
    expect(keys.filter((k) => k.endsWith(":before"))).toEqual(["acct:127.0.0.1:52780#1:before"]);
    // Bob's account is its own and works.
    const bob = m.session.currentAccount();
    await bob?.storage.setItem("mine", "1");
    expect(await bob?.storage.keys()).toContain("mine");
  });
});

describe("the sessions list", () => {
  // An instance that knows alice's three sessions: this one, a laptop with
  // a device and one without.
  function stubSessions() {
    const seen: string[] = [];
    let sessions = [
      { id: 1, created_at: 0, last_used_at: 0, device_id: "aa11", device_name: "This computer", current: true },
      { id: 2, created_at: 0, last_used_at: 0, device_id: "bb22", device_name: "Laptop", current: false },
      { id: 3, created_at: 0, last_used_at: 0, device_id: null, device_name: null, current: false },
    ];
    const json = (status: number, body: unknown) =>
      new Response(body === null ? null : JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit = {}) => {
        const method = init.method ?? "GET";
        const path = new URL(url).pathname;
        if (method !== "GET") seen.push(method + " " + path);
        if (path === "/api/sessions" && method === "POST") return json(200, { token: "tok-alice", user_id: 1, username: "alice", expires_at: 0 });
        if (path === "/api/sessions" && method === "GET") return json(200, { sessions });
        if (path === "/api/sessions" && method === "DELETE") {
          sessions = sessions.filter((s) => s.current);
          return json(204, null);
        }
        const one = /^\/api\/sessions\/(\d+)$/.exec(path);
        if (one && method === "DELETE") {
          sessions = sessions.filter((s) => s.id !== Number(one[1]));
          return json(204, null);
        }
        return json(404, { error: "no such route" });
      }),
    );
    return seen;
  }

  it("ends one session or all the others, each after one confirmation", async () => {
    const seen = stubSessions();
    const m = await load();
    const { act } = m;
    await m.account.signIn("alice", "password-1");
    // Only the card talks to the instance here; no chats.
    m.service.stopChatEngine();
    const root = document.createElement("div");
    document.body.append(root);
    act(() => m.preact.render(m.preact.h(m.sessions.SessionsCard, {}), root));
    const rows = () => Array.from(root.querySelectorAll("li.session"));
    const row = (id: number) => root.querySelector(`li[data-session="${id}"]`);
    const click = async (el: Element | null) => {
      if (!el) throw new Error("nothing to click");
      await act(() => (el as HTMLElement).click());
    };
    const confirmButton = () => root.querySelector("#end-sessions-confirm");
    await vi.waitFor(() => expect(rows()).toHaveLength(3));
    expect(row(1)?.textContent).toContain("(this device)");
    expect(row(1)?.querySelector("button")).toBeNull();
    expect(row(3)?.textContent).toContain("Signed in without a device");

    // Asked first; keeping it ends nothing.
    await click(row(2)?.querySelector("button") ?? null);
    expect(root.querySelector('[role="alertdialog"]')?.textContent).toContain("Laptop");
    await click(Array.from(root.querySelectorAll('[role="alertdialog"] button')).find((b) => b.textContent?.includes("Keep")) ?? null);
    expect(root.querySelector('[role="alertdialog"]')).toBeNull();
    expect(seen).toEqual(["POST /api/sessions"]);

    await click(row(2)?.querySelector("button") ?? null);
    await click(confirmButton());
    await vi.waitFor(() => expect(rows()).toHaveLength(2));
    expect(seen.at(-1)).toBe("DELETE /api/sessions/2");
    expect(root.querySelector('[role="alertdialog"]')).toBeNull();

    await click(root.querySelector("#sign-out-everywhere"));
    expect(root.querySelector('[role="alertdialog"]')?.textContent).toContain("other session");
    await click(confirmButton());
    await vi.waitFor(() => expect(rows()).toHaveLength(1));
    expect(seen.at(-1)).toBe("DELETE /api/sessions");
    expect((root.querySelector("#sign-out-everywhere") as HTMLButtonElement).disabled).toBe(true);
    // This session is still signed in.
    expect(m.session.currentAccount()?.userId).toBe("1");
    act(() => m.preact.render(null, root));
    root.remove();
  });
});
