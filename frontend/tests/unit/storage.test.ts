// Page storage: the backend decision with its one-time adoption, keys the
// host cannot list, account-scoped keys, the token store and erasing an
// account from the device.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, kvAnswers, removeFakeHost, type FakeHostOptions } from "./fakeHost";

async function load() {
  vi.resetModules();
  return {
    backend: await import("../../src/storage/backend"),
    account: await import("../../src/storage/accountStorage"),
    session: await import("../../src/account/session"),
    tokens: await import("../../src/account/tokenStore"),
    erase: await import("../../src/account/erase"),
    pending: await import("../../src/diagnostics/pending"),
  };
}

async function settled(pending: Awaited<ReturnType<typeof load>>["pending"]) {
  await new Promise((r) => setTimeout(r, 0));
  await pending.pendingSettled();
}

beforeEach(() => {
  localStorage.clear();
  removeFakeHost();
  // Reports try an upload; no instance here.
  vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new Error("offline"))));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  removeFakeHost();
});

describe("storage backend", () => {
  it("adopts browser acct: keys into the host store once", async () => {
    localStorage.setItem("acct:a#1:draft", "hello");
    localStorage.setItem("acct:a#1:" + "k".repeat(100), "long");
    localStorage.setItem("instance_url_override", "https://x.org");
    const store = new Map<string, string>();
    installFakeHost({ answers: kvAnswers(store) });
    let m = await load();
    const [b1, b2] = await Promise.all([m.backend.storageBackend(), m.backend.storageBackend()]);
    expect(b1).toBe(b2);
    expect(b1.kind).toBe("host");
    expect(store.get("acct:a#1:draft")).toBe("hello");
    expect(store.get("kv_adopted_v1")).toBe("1");
    expect(localStorage.getItem("acct:a#1:draft")).toBeNull();
    expect(localStorage.getItem("instance_url_override")).toBe("https://x.org");
    expect(await b1.getAllKeys()).toContain("acct:a#1:" + "k".repeat(100));
    await settled(m.pending);
    expect(m.pending.readPending()).toMatchObject([{ level: "info", message: "desktop app storage adopted localStorage keys", fields: { adopted_keys: 2 } }]);

    // The next start finds the marker and leaves browser keys alone.
    localStorage.setItem("acct:a#1:late", "x");
    m = await load();
    await m.backend.storageBackend();
    expect(store.has("acct:a#1:late")).toBe(false);
    expect(localStorage.getItem("acct:a#1:late")).toBe("x");
  });

  it.each<[string, FakeHostOptions | null, string | null]>([
    ["no host", null, null],
    ["an unavailable store", { answers: kvAnswers(new Map(), false) }, "desktop app storage unavailable, using localStorage"],
    [
      "a store that fails",
      { answers: { ...kvAnswers(new Map()), KVGet: () => Promise.reject("kv: read: denied") } },
      "desktop app storage init failed, using localStorage",
    ],
  ])("falls back to browser storage with %s", async (_, options, warning) => {
    if (options) installFakeHost(options);
    const m = await load();
    expect(await m.backend.storageIsQuotaBound()).toBe(true);
    await m.account.accountStorage.setItem("draft", "kept");
    expect(localStorage.getItem("acct:127.0.0.1:52780#anon:draft")).toBe("kept");
    await settled(m.pending);
    const warnings = m.pending.readPending().filter((e) => e.level === "warn");
    expect(warnings.map((w) => w.message)).toEqual(warning ? [warning] : []);
    if (warning?.includes("init failed")) expect(warnings[0].fields).toEqual({ error: "kv: read: denied" });
  });

  it("lists and erases keys too long for the host to list", async () => {
    const store = new Map<string, string>([["kv_adopted_v1", "1"]]);
    installFakeHost({ answers: kvAnswers(store) });
    const m = await load();
    m.session.setSession({ token: "t", userId: "7" });
    const long = "thread-" + "x".repeat(120);
    await m.account.accountStorage.setItem(long, "a");
    await m.account.accountStorage.setItem("short", "b");
    localStorage.setItem(m.account.accountKeyPrefix() + "stray", "c");
    expect((await m.account.accountStorage.keys()).sort()).toEqual(["short", long].sort());
    await m.account.accountStorage.removeItem("short");
    expect(await m.account.accountStorage.keys()).toEqual([long]);

    await m.backend.erasePrefixEverywhere(m.account.accountKeyPrefix());
    expect([...store.keys()].filter((k) => k.startsWith("acct:"))).toEqual([]);
    expect(localStorage.getItem(m.account.accountKeyPrefix() + "stray")).toBeNull();
    expect(await m.account.accountStorage.keys()).toEqual([]);
  });

  it("keeps accounts apart by namespace", async () => {
    const m = await load();
    m.session.setSession({ token: "t", userId: "1" });
    await m.account.accountStorage.setItem("k", "one");
    m.session.setSession({ token: "t", userId: "2" });
    expect(await m.account.accountStorage.getItem("k")).toBeNull();
    localStorage.setItem("instance_url_override", "https://other.example");
    m.session.setSession({ token: "t", userId: "1" });
    expect(await m.account.accountStorage.getItem("k")).toBeNull();
    localStorage.removeItem("instance_url_override");
    expect(await m.account.accountStorage.getItem("k")).toBe("one");
  });
});

describe("token store", () => {
  it("reads the secret up to three times, 150 ms apart, then purges the plaintext copy", async () => {
    vi.useFakeTimers();
    localStorage.setItem("auth_token", "old-plaintext");
    localStorage.setItem("auth_user_id", "42");
    let tries = 0;
    const fake = installFakeHost({
      answers: { SecretGet: () => (++tries < 3 ? Promise.reject("secrets: locked") : "secret-token") },
    });
    const m = await load();
    const loading = m.tokens.loadStoredSession();
    await vi.advanceTimersByTimeAsync(149);
    expect(tries).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(tries).toBe(2);
    await vi.advanceTimersByTimeAsync(149);
    expect(tries).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(await loading).toEqual({ token: "secret-token", userId: "42" });
    expect(fake.names()).toEqual(["SecretGet", "SecretGet", "SecretGet"]);
    expect(localStorage.getItem("auth_token")).toBeNull();
    expect(m.session.isSignedIn()).toBe(true);
  });

  it("gives up after the third failure and stops at the first success", async () => {
    vi.useFakeTimers();
    installFakeHost({ answers: { SecretGet: () => Promise.reject("secrets: locked") } });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let m = await load();
    const loading = m.tokens.loadStoredSession();
    await vi.advanceTimersByTimeAsync(1000);
    expect((await loading).token).toBeNull();

    const fake = installFakeHost({ answers: { SecretGet: () => "" } });
    m = await load();
    expect((await m.tokens.loadStoredSession()).token).toBeNull();
    expect(fake.names()).toEqual(["SecretGet"]);
  });

  it("keeps the token in browser storage off the desktop", async () => {
    const m = await load();
    await m.tokens.writeToken("web-token");
    expect(localStorage.getItem("auth_token")).toBe("web-token");
    m.tokens.purgeLegacyPlaintextToken();
    expect(await m.tokens.readToken()).toBe("web-token");
    await m.tokens.deleteToken();
    expect(await m.tokens.readToken()).toBeNull();
  });

  it("writes the token only to the secret store on the desktop", async () => {
    const fake = installFakeHost();
    const m = await load();
    await m.tokens.writeToken("t1");
    await m.tokens.deleteToken();
    expect(fake.calls).toEqual([
      { name: "SecretSet", args: ["auth_token", "t1"] },
      { name: "SecretDelete", args: ["auth_token"] },
    ]);
    expect(localStorage.getItem("auth_token")).toBeNull();
  });
});

describe("removing the account from the device", () => {
  it("claims legacy state, erases the account's keys, then its keystore, ignoring that failure", async () => {
    const store = new Map<string, string>([["kv_adopted_v1", "1"], ["acct:127.0.0.1:52780#9:a", "1"], ["acct:127.0.0.1:52780#10:a", "2"]]);
    const fake = installFakeHost({
      answers: { ...kvAnswers(store), MlsClaimLegacyKeystore: () => true, MlsDeleteKeystoreNamespace: () => Promise.reject("mls: gone") },
    });
    const m = await load();
    m.session.setSession({ token: "t", userId: "9" });
    await m.erase.eraseActiveAccountData();
    const order = fake.names().filter((n) => n.startsWith("Mls") || n === "KVMultiRemove");
    expect(order).toEqual(["MlsClaimLegacyKeystore", "KVMultiRemove", "MlsDeleteKeystoreNamespace"]);
    expect([...store.keys()]).toEqual(["kv_adopted_v1", "acct:127.0.0.1:52780#10:a"]);
    await settled(m.pending);
    expect(m.pending.readPending().map((e) => e.message)).toContain("mls legacy keystore claimed for account");
  });

  it("writes a failed legacy claim to the console only", async () => {
    installFakeHost({ answers: { MlsClaimLegacyKeystore: () => Promise.reject("mls: claim legacy keystore: busy") } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const m = await load();
    await m.erase.claimLegacyMlsStateForActiveAccount();
    expect(warn.mock.calls[0][0]).toBe("[mls-storage] legacy keystore claim failed");
  });
});
