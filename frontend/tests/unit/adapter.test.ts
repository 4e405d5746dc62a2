// The adapter against a fake host made from the host's method list: each
// operation calls its method with its arguments, falls back as specified
// when the host or the method is missing, and passes host failures on (or
// swallows them) as specified. The instance step runs before exactly the
// calls that need it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeMls } from "./chat/fakeMls";
import { installFakeHost, mlsAnswers, removeFakeHost, type FakeHostOptions } from "./fakeHost";

async function adapter() {
  vi.resetModules();
  return {
    host: await import("../../src/host"),
    mls: await import("../../src/host/mls"),
    native: await import("../../src/chat/mlsNative"),
    account: await import("../../src/account/session"),
  };
}

function host(options: FakeHostOptions = {}) {
  return installFakeHost(options);
}

beforeEach(() => {
  localStorage.clear();
  removeFakeHost();
});
afterEach(() => removeFakeHost());

type Adapter = Awaited<ReturnType<typeof adapter>>["host"];

describe("in a plain browser", () => {
  it("every probe is false and the stores and MLS module are null", async () => {
    const { host: a, mls } = await adapter();
    expect(a.isDesktop()).toBe(false);
    expect(a.desktopMediaBindingsAvailable()).toBe(false);
    expect(a.desktopFetchPageAvailable()).toBe(false);
    expect(a.desktopSaveDownloadsAvailable()).toBe(false);
    expect(a.desktopSaveMediaAvailable()).toBe(false);
    expect(a.desktopYouTubeOAuthAvailable()).toBe(false);
    expect(a.desktopKVStore()).toBeNull();
    expect(mls.desktopMlsModule()).toBeNull();
  });

  it.each<[string, (a: Adapter) => Promise<unknown>, unknown]>([
    ["desktopVersion", (a) => a.desktopVersion(), null],
    ["desktopPlatform", (a) => a.desktopPlatform(), null],
    ["desktopSidecarStatus", (a) => a.desktopSidecarStatus(), null],
    ["ollamaStatus", (a) => a.ollamaStatus(), null],
    ["desktopSecretGet", (a) => a.desktopSecretGet("auth_token"), null],
    ["desktopSecretSet", (a) => a.desktopSecretSet("k", "v"), undefined],
    ["desktopSecretDelete", (a) => a.desktopSecretDelete("k"), undefined],
    ["desktopYouTubeOAuthCancel", (a) => a.desktopYouTubeOAuthCancel(), undefined],
    ["desktopNotify", (a) => a.desktopNotify("t", "b", "/r"), undefined],
    ["desktopSignalFrontendReady", (a) => a.desktopSignalFrontendReady(), undefined],
    ["desktopConsumePendingDeepLink", (a) => a.desktopConsumePendingDeepLink(), null],
  ])("%s resolves to its fallback", async (_, op, fallback) => {
    const { host: a } = await adapter();
    await expect(op(a)).resolves.toBe(fallback);
  });

  it.each<[(a: Adapter) => Promise<unknown>, string]>([
    [(a) => a.desktopPing("x"), "desktopPing: not running on desktop"],
    [(a) => a.desktopPickAndEncryptMedia(), "desktopPickAndEncryptMedia: not running on desktop"],
    [(a) => a.desktopFetchAndDecryptMedia("u", "m", "k", "n"), "desktopFetchAndDecryptMedia: not running on desktop"],
    [(a) => a.desktopSaveMedia("t", "n"), "desktopSaveMedia: bindings not available"],
    [(a) => a.desktopSaveDownloads([]), "desktopSaveDownloads: bindings not available"],
    [(a) => a.desktopFetchPage("https://x"), "desktopFetchPage: bindings not available"],
    [(a) => a.desktopUpdateCheck(), "desktopUpdateCheck: not running on desktop"],
    [(a) => a.desktopUpdateApply(), "desktopUpdateApply: not running on desktop"],
    [(a) => a.desktopYouTubeOAuthStart(), "desktopYouTubeOAuthStart: bindings not available"],
  ])("rejects with %s", async (op, text) => {
    const { host: a } = await adapter();
    await expect(op(a)).rejects.toThrow(text);
  });

  it("window helpers do nothing and the document's focus decides", async () => {
    const { host: a } = await adapter();
    expect(() => a.desktopSetWindowTitle("x")).not.toThrow();
    expect(() => a.desktopOpenExternal("https://x")).not.toThrow();
    const off = a.onDesktopNavigate(() => {});
    expect(off).toBeTypeOf("function");
    off();
    expect(a.desktopWindowFocused()).toBe(document.hasFocus());
  });
});

describe("on the desktop", () => {
  it.each<[string, (a: Adapter) => Promise<unknown>, string, unknown[]]>([
    ["version", (a) => a.desktopVersion(), "Version", []],
    ["platform", (a) => a.desktopPlatform(), "Platform", []],
    ["ping", (a) => a.desktopPing("hi"), "Ping", ["hi"]],
    ["sidecar", (a) => a.desktopSidecarStatus(), "SidecarStatus", []],
    ["ollama", (a) => a.ollamaStatus(), "OllamaStatus", []],
    ["secret get", (a) => a.desktopSecretGet("auth_token"), "SecretGet", ["auth_token"]],
    ["secret set", (a) => a.desktopSecretSet("auth_token", "v"), "SecretSet", ["auth_token", "v"]],
    ["secret delete", (a) => a.desktopSecretDelete("auth_token"), "SecretDelete", ["auth_token"]],
    ["save media", (a) => a.desktopSaveMedia("tok", "a.pdf"), "SaveMedia", ["tok", "a.pdf"]],
    ["fetch page", (a) => a.desktopFetchPage("https://x.org"), "FetchPage", ["https://x.org"]],
    ["update check", (a) => a.desktopUpdateCheck(), "UpdateCheck", []],
    ["update apply", (a) => a.desktopUpdateApply(), "UpdateApply", []],
    ["youtube start", (a) => a.desktopYouTubeOAuthStart(), "YouTubeOAuthStart", []],
    ["youtube cancel", (a) => a.desktopYouTubeOAuthCancel(), "YouTubeOAuthCancel", []],
    ["notify", (a) => a.desktopNotify("t", "b", "/chat/local/1"), "Notify", ["t", "b", "/chat/local/1"]],
    ["ready", (a) => a.desktopSignalFrontendReady(), "FrontendReady", []],
    ["pending link", (a) => a.desktopConsumePendingDeepLink(), "ConsumePendingDeepLink", []],
  ])("%s calls %s with its arguments", async (_, op, method, args) => {
    const fake = host();
    const { host: a } = await adapter();
    await op(a);
    expect(fake.calls).toEqual([{ name: method, args }]);
  });

  it("reads empty texts as nothing", async () => {
    host({ answers: { SecretGet: () => "", ConsumePendingDeepLink: () => "", KVGet: () => null, KVAvailable: () => true } });
    const { host: a } = await adapter();
    expect(await a.desktopSecretGet("auth_token")).toBeNull();
    expect(await a.desktopConsumePendingDeepLink()).toBeNull();
    expect(await a.desktopKVStore()!.getItem("missing")).toBeNull();
  });

  it("passes host failures on as the host's text, except where they are swallowed", async () => {
    const fail = (text: string) => () => Promise.reject(text);
    host({
      answers: {
        Ping: fail("ping: empty message"),
        SaveMedia: fail("media: unknown token"),
        OllamaStatus: fail("boom"),
        Notify: fail("notify: not authorized"),
        YouTubeOAuthCancel: fail("nope"),
      },
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { host: a } = await adapter();
    await expect(a.desktopPing("")).rejects.toBe("ping: empty message");
    const saved = a.desktopSaveMedia("t", "n").catch((e: unknown) => e);
    expect(a.isUnknownMediaTokenError(await saved)).toBe(true);
    expect(await a.ollamaStatus()).toBeNull();
    await expect(a.desktopNotify("t", "b", "")).resolves.toBeUndefined();
    await expect(a.desktopYouTubeOAuthCancel()).resolves.toBeUndefined();
    expect(warn.mock.calls.map((c) => c[0])).toEqual(["[desktop] Notify failed", "[desktop] YouTubeOAuthCancel failed"]);
  });

  it("falls back per method on an older host", async () => {
    const fake = host({ without: ["FetchPage", "SaveMedia", "SaveDownloads", "YouTubeOAuthStart", "OllamaStatus", "Notify", "KVKeys", "PickAndEncryptMedia"] });
    const { host: a } = await adapter();
    expect(a.isDesktop()).toBe(true);
    expect(a.desktopFetchPageAvailable()).toBe(false);
    expect(a.desktopSaveMediaAvailable()).toBe(false);
    expect(a.desktopSaveDownloadsAvailable()).toBe(false);
    expect(a.desktopYouTubeOAuthAvailable()).toBe(false);
    expect(a.desktopMediaBindingsAvailable()).toBe(false);
    await expect(a.desktopFetchPage("https://x")).rejects.toThrow("desktopFetchPage: bindings not available");
    await expect(a.desktopSaveMedia("t", "n")).rejects.toThrow("desktopSaveMedia: bindings not available");
    expect(await a.ollamaStatus()).toBeNull();
    await a.desktopNotify("t", "b", "/r");
    const kv = a.desktopKVStore()!;
    await expect(kv.getAllKeys()).rejects.toThrow("desktop KV bindings predate KVKeys; update the desktop app");
    await kv.setItem("a", "1");
    expect(fake.names()).toEqual(["KVSet"]);
  });

  it("offers the KV store only with KVGet and KVAvailable", async () => {
    host({ without: ["KVAvailable"] });
    const { host: a } = await adapter();
    expect(a.desktopKVStore()).toBeNull();
  });

  it("events, title and external links go through the page runtime", async () => {
    const fake = host();
    const { host: a } = await adapter();
    const routes: string[] = [];
    const links: string[] = [];
    const off = a.onDesktopNavigate((r) => routes.push(r));
    a.onDesktopDeepLink((l) => links.push(l));
    fake.emit("navigate", "/chat/local/1");
    fake.emit("navigate", 42); // not a route
    fake.emit("deeplink", "tessivane://x");
    off();
    fake.emit("navigate", "/chat/local/2");
    expect(routes).toEqual(["/chat/local/1"]);
    expect(links).toEqual(["tessivane://x"]);
    a.desktopSetWindowTitle("About");
    expect(fake.title).toBe("Tessivane - About");
    a.desktopOpenExternal("");
    a.desktopOpenExternal("https://example.org/");
    expect(fake.opened).toEqual(["https://example.org/"]);
  });

  it("converts desktop media URLs and tokens", async () => {
    const { host: a } = await adapter();
    expect(a.desktopMediaUrl("abc")).toBe("/desktop-media/abc");
    expect(a.desktopMediaTokenOf("/desktop-media/abc")).toBe("abc");
    expect(a.desktopMediaTokenOf("/desktop-media/")).toBeNull();
    expect(a.desktopMediaTokenOf("/desktop-media/a/b")).toBeNull();
    expect(a.desktopMediaTokenOf("https://x/desktop-media/abc")).toBeNull();
    expect(a.isUnknownMediaTokenError(new Error("media: save: media: unknown token"))).toBe(true);
    expect(a.isUnknownMediaTokenError("media: unknown")).toBe(false);
  });
});

describe("instance step", () => {
  const media = (a: Adapter) => [
    () => a.desktopPickAndEncryptMedia(),
    () => a.desktopFetchAndDecryptMedia("", "m", "k", "n"),
    () => a.desktopSaveDownloads([{ url: "http://127.0.0.1:52780/api/vault/1", name: "a" }]),
  ];

  it("passes the MLS results through: the sender, and the first result of a message or Welcome handled again", async () => {
    const alice = new FakeMls();
    const bob = new FakeMls();
    await alice.createIdentity("da");
    await bob.createIdentity("db");
    const [kp] = await bob.generateKeyPackages("db", (await bob.getStoredIdentity())!.signaturePublicKey, 1, 1, false);
    await alice.createGroup("da", "", 1, "g");
    const { welcome } = await alice.addMembers("", 1, "g", [kp.keyPackage]);
    const { ciphertext } = await alice.encryptMessage("", 1, "g", "hi");
    host({ answers: mlsAnswers(bob) });
    const m = (await adapter()).mls.desktopMlsModule()!;
    const joined = await m.joinGroup("ns", welcome, "");
    expect(await m.joinGroup("ns", welcome, "")).toEqual(joined);
    const first = await m.processIncoming("ns", "g", ciphertext);
    expect(first).toEqual({ kind: "application", plaintext: "hi", epoch: 1, sender: "da" });
    expect(await m.processIncoming("ns", "g", ciphertext)).toEqual(first);
    // A host without the journal refuses the used keys.
    bob.useJournal = false;
    bob.journal.clear();
    await expect(m.processIncoming("ns", "g", ciphertext)).rejects.toThrow("key already used");
    await expect(m.joinGroup("ns", welcome, "")).rejects.toThrow("already used");
  });

  it("sends the instance once per change, before media, download and MLS calls", async () => {
    const fake = host({ answers: { PickAndEncryptMedia: () => ({ canceled: true }) } });
    const { host: a, mls } = await adapter();
    for (const op of media(a)) await op();
    await mls.desktopMlsModule()!.getStoredIdentity("ns");
    expect(fake.names()).toEqual(["ConfigureInstance", "PickAndEncryptMedia", "FetchAndDecryptMedia", "SaveDownloads", "MlsGetStoredIdentity"]);
    expect(fake.calls[0].args).toEqual(["http://127.0.0.1:52780"]);

    localStorage.setItem("instance_url_override", "  https://chat.example.org  ");
    await a.desktopSaveMedia("tok", "n");
    expect(fake.names().at(-1)).toBe("SaveMedia");
    await mls.desktopMlsModule()!.hasGroup!("ns", "g");
    expect(fake.calls.slice(-2)).toEqual([
      { name: "ConfigureInstance", args: ["https://chat.example.org"] },
      { name: "MlsHasGroup", args: ["ns", "g"] },
    ]);
  });

  it("tries again after a rejection, and the rejection rejects the operation", async () => {
    let refuse = true;
    const fake = host({ answers: { ConfigureInstance: () => (refuse ? Promise.reject("mls: configure keystore for host \"x\": denied") : null) } });
    const { host: a } = await adapter();
    await expect(a.desktopFetchAndDecryptMedia("", "m", "k", "n")).rejects.toMatch(/^mls: configure keystore/);
    expect(fake.names()).toEqual(["ConfigureInstance"]);
    refuse = false;
    await a.desktopFetchAndDecryptMedia("", "m", "k", "n");
    await a.desktopFetchAndDecryptMedia("", "m", "k", "n");
    expect(fake.names()).toEqual(["ConfigureInstance", "ConfigureInstance", "FetchAndDecryptMedia", "FetchAndDecryptMedia"]);
  });

  it("shares one ConfigureInstance between concurrent first calls", async () => {
    const fake = host();
    const { host: a } = await adapter();
    await Promise.all([a.desktopFetchAndDecryptMedia("", "1", "k", ""), a.desktopFetchAndDecryptMedia("", "2", "k", "")]);
    expect(fake.names().filter((n) => n === "ConfigureInstance")).toHaveLength(1);
  });
});

describe("MLS module", () => {
  it("exists only with identity creation and the legacy claim, and is built once", async () => {
    host({ without: ["MlsClaimLegacyKeystore"] });
    let { mls } = await adapter();
    expect(mls.desktopMlsModule()).toBeNull();
    host({ without: ["MlsGroupEpoch"] });
    ({ mls } = await adapter());
    const m = mls.desktopMlsModule()!;
    expect(m).toBe(mls.desktopMlsModule());
    expect(m.hasGroup).toBeUndefined();
    expect(m.groupEpoch).toBeUndefined();
  });

  it("puts the account's keystore token in front of every operation but the safety number", async () => {
    const fake = host();
    const { native, account } = await adapter();
    account.setSession({ token: "t", userId: "42" });
    const n = native.getMlsNative()!;
    const token = "127.0.0.1_52780_42-" + (await import("../../src/storage/namespace")).namespaceHash("127.0.0.1:52780#42");
    await n.createIdentity("dev1");
    await n.getStoredIdentity();
    await n.generateKeyPackages("dev1", "spk", 1, 5, false);
    await n.safetyNumber(["l"], ["r"]);
    await n.createGroup("dev1", "spk", 1, "gid");
    await n.addMembers("spk", 1, "gid", ["kp"]);
    await n.removeMembers("spk", 1, "gid", ["dev2"]);
    await n.joinGroup("welcome", "");
    await n.deleteGroup("gid");
    await n.hasGroup!("gid");
    await n.groupEpoch!("gid");
    await n.encryptMessage("spk", 1, "gid", "hello");
    await n.processIncoming("gid", "msg");
    await n.claimLegacyKeystore();
    await n.deleteKeystoreNamespace();
    const mlsCalls = fake.calls.filter((c) => c.name !== "ConfigureInstance");
    expect(mlsCalls.map((c) => c.name)).toEqual([
      "MlsCreateIdentity", "MlsGetStoredIdentity", "MlsGenerateKeyPackages", "MlsSafetyNumber", "MlsCreateGroup",
      "MlsAddMembers", "MlsRemoveMembers", "MlsJoinGroup", "MlsDeleteGroup", "MlsHasGroup", "MlsGroupEpoch",
      "MlsEncryptMessage", "MlsProcessIncoming", "MlsClaimLegacyKeystore", "MlsDeleteKeystoreNamespace",
    ]);
    for (const c of mlsCalls) {
      if (c.name === "MlsSafetyNumber") expect(c.args).toEqual([["l"], ["r"]]);
      else expect(c.args[0]).toBe(token);
    }
    expect(fake.calls.find((c) => c.name === "MlsEncryptMessage")!.args).toEqual([token, "spk", 1, "gid", "hello"]);

    // A different signed-in user gets a different token at the next call.
    account.setSession({ token: "t", userId: "43" });
    await n.getStoredIdentity();
    expect(fake.calls.at(-1)!.args[0]).not.toBe(token);
  });
});
