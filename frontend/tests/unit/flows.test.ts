// Flows around the host: decrypted media shared per media id, saving with
// the unknown-token retry, deep links at launch with the re-push, opening
// chats from notifications, reload recovery and the launch route.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "./fakeHost";

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  removeFakeHost();
  vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new Error("offline"))));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  removeFakeHost();
});

async function load() {
  vi.resetModules();
  return {
    attachments: await import("../../src/features/attachments"),
    documents: await import("../../src/features/documents"),
    downloads: await import("../../src/features/downloads"),
    session: await import("../../src/account/session"),
    links: await import("../../src/routing/deepLinkListener"),
    thread: await import("../../src/routing/openThread"),
    recovery: await import("../../src/routing/reloadRecovery"),
    launch: await import("../../src/routing/launch"),
    reader: await import("../../src/features/reader"),
    youtube: await import("../../src/features/youtube"),
  };
}

const attachment = { media_id: "m1", url: "https://i.example/m1", key: "k", mime: "application/pdf", name: "", size: 1, alg: 1, chunk_size: 1 };

describe("decrypted media", () => {
  it("fetches once per media id, shared by concurrent callers", async () => {
    localStorage.setItem("instance_url_override", "https://i.example");
    let n = 0;
    const fake = installFakeHost({ answers: { FetchAndDecryptMedia: () => ({ token: `tok${++n}`, plaintextSize: 1 }) } });
    const m = await load();
    const urls = await Promise.all([m.attachments.resolveDecryptedMediaUri(attachment), m.attachments.resolveDecryptedMediaUri(attachment)]);
    expect(urls).toEqual(["/desktop-media/tok1", "/desktop-media/tok1"]);
    expect(await m.attachments.resolveDecryptedMediaUri(attachment)).toBe("/desktop-media/tok1");
    expect(fake.calls.filter((c) => c.name === "FetchAndDecryptMedia")).toEqual([
      { name: "FetchAndDecryptMedia", args: ["https://i.example/m1", "m1", "k", ""] },
    ]);
  });

  it.each([
    ["on the instance", "https://i.example:443/api/media/m1?sig=1", "https://i.example:443/api/media/m1?sig=1"],
    ["on another host", "https://tracker.example/m1", ""],
    ["on the instance's host with another scheme", "http://i.example/api/media/m1", ""],
    ["on the instance's host with another port", "https://i.example:8443/api/media/m1", ""],
    ["of another kind", "file:///etc/passwd", ""],
    ["not a URL", "api/media/m1", ""],
  ])("a peer's URL %s is handed to the host only when it is the instance's (else the host fetches by id)", async (_, url, handed) => {
    localStorage.setItem("instance_url_override", "https://i.example");
    const fake = installFakeHost({ answers: { FetchAndDecryptMedia: () => ({ token: "t", plaintextSize: 1 }) } });
    const m = await load();
    await m.attachments.resolveDecryptedMediaUri({ ...attachment, url });
    expect(fake.calls.find((c) => c.name === "FetchAndDecryptMedia")?.args).toEqual([handed, "m1", "k", ""]);
  });

  it("keeps a result begun before an account reset out of the cache", async () => {
    let release: (v: unknown) => void = () => {};
    let n = 0;
    installFakeHost({
      answers: { FetchAndDecryptMedia: () => (++n === 1 ? new Promise((r) => (release = r)) : { token: "fresh", plaintextSize: 1 }) },
    });
    const m = await load();
    const early = m.attachments.resolveDecryptedMediaUri(attachment);
    await vi.waitFor(() => expect(n).toBe(1));
    m.session.resetAccountState();
    release({ token: "stale", plaintextSize: 1 });
    expect(await early).toBe("/desktop-media/stale");
    expect(await m.attachments.resolveDecryptedMediaUri(attachment)).toBe("/desktop-media/fresh");
  });

  it("off the desktop, attaching fails with its message", async () => {
    const m = await load();
    await expect(m.attachments.desktopPickAndEncryptAttachment()).rejects.toThrow("media encryption is not available in this build");
  });

  it("a picked file becomes its record and a preview URL; a cancelled pick is nothing", async () => {
    let cancel = false;
    installFakeHost({
      answers: {
        PickAndEncryptMedia: () =>
          cancel
            ? { canceled: true }
            : { canceled: false, mediaId: "m", url: "u", key: "k", mime: "image/gif", name: "a.gif", size: 3, alg: 1, chunkSize: 9, width: 0, height: 2, previewToken: "p" },
      },
    });
    const m = await load();
    expect(await m.attachments.desktopPickAndEncryptAttachment()).toEqual({
      attachment: { media_id: "m", url: "u", key: "k", mime: "image/gif", name: "a.gif", size: 3, alg: 1, chunk_size: 9 },
      previewUrl: "/desktop-media/p",
    });
    cancel = true;
    expect(await m.attachments.desktopPickAndEncryptAttachment()).toBeNull();
  });
});

describe("saving a decrypted file", () => {
  it("fetches and decrypts again when the host forgot the token, then saves", async () => {
    let n = 0;
    const fake = installFakeHost({
      answers: {
        FetchAndDecryptMedia: () => ({ token: `tok${++n}`, plaintextSize: 1 }),
        SaveMedia: (token) => (token === "tok1" ? Promise.reject("media: unknown token") : { canceled: false, path: "/tmp/x.pdf" }),
      },
    });
    const m = await load();
    expect(await m.documents.openEncryptedDocument(attachment)).toBe("opened");
    expect(fake.calls.filter((c) => c.name === "SaveMedia").map((c) => c.args)).toEqual([
      ["tok1", "document.pdf"],
      ["tok2", "document.pdf"],
    ]);
  });

  it.each<[string, Record<string, (...a: unknown[]) => unknown>, string[], string]>([
    ["a second unknown token", { SaveMedia: () => Promise.reject("media: unknown token") }, [], "failed"],
    ["another error", { SaveMedia: () => Promise.reject("media: save: disk full") }, [], "failed"],
    ["a cancelled dialog", { SaveMedia: () => ({ canceled: true, path: "" }) }, [], "cancelled"],
    ["a failed fetch", { FetchAndDecryptMedia: () => Promise.reject("media: download: 404") }, [], "failed"],
    ["a host without SaveMedia", {}, ["SaveMedia"], "unsupported"],
  ])("%s", async (_, answers, without, result) => {
    installFakeHost({ answers: { FetchAndDecryptMedia: () => ({ token: "t", plaintextSize: 1 }), ...answers }, without });
    const m = await load();
    expect(await m.documents.openEncryptedDocument(attachment)).toBe(result);
  });

  it("answers busy while the same media id is being saved", async () => {
    let finish: (v: unknown) => void = () => {};
    installFakeHost({
      answers: { FetchAndDecryptMedia: () => ({ token: "t", plaintextSize: 1 }), SaveMedia: () => new Promise((r) => (finish = r)) },
    });
    const m = await load();
    const first = m.documents.openEncryptedDocument(attachment);
    expect(await m.documents.openEncryptedDocument(attachment)).toBe("busy");
    await vi.waitFor(() => expect(finish).not.toBe(undefined));
    await new Promise((r) => setTimeout(r, 0));
    finish({ canceled: false, path: "/x" });
    expect(await first).toBe("opened");
  });
});

describe("downloads", () => {
  it.each<[string, object, string[], Array<{ name: string; downloadUrl: string; isFolder?: boolean }>, string | null]>([
    ["success", {}, [], [{ name: "a.txt", downloadUrl: "http://127.0.0.1:52780/api/vault/1" }], null],
    ["a folder", {}, [], [{ name: "dir", downloadUrl: "x", isFolder: true }], "Folders can't be downloaded yet."],
    ["an older host", {}, ["SaveDownloads"], [{ name: "a", downloadUrl: "x" }], "Update the desktop app to save files."],
    ["a host error", { SaveDownloads: () => Promise.reject("download: status 500") }, [], [{ name: "a", downloadUrl: "x" }], "download: status 500"],
    ["an empty error", { SaveDownloads: () => Promise.reject("") }, [], [{ name: "a", downloadUrl: "x" }], "Download failed. Please try again."],
  ])("%s", async (_, answers, without, items, message) => {
    installFakeHost({ answers: answers as Record<string, () => unknown>, without });
    const m = await load();
    expect(await m.downloads.saveVaultItems(items)).toBe(message);
  });
});

describe("reader and YouTube", () => {
  const article = "<html><head><title>T</title></head><body><article>" + "<p>Words of the article. </p>".repeat(20) + "</article></body></html>";
  it.each<[string, object | "reject", string]>([
    ["empty html", { url: "https://x/", html: "", frameable: true }, "message:This page isn't an article."],
    ["an article", { url: "https://x/a", html: article, frameable: false }, "article:T"],
    ["no article, frameable", { url: "https://x/f", html: "<p>hi</p>", frameable: true }, "frame:https://x/f"],
    ["no article, not frameable", { url: "https://x/f", html: "<p>hi</p>", frameable: false }, "message:Nothing to read on this page."],
    ["a failed read", "reject", "message:Couldn't load this page here."],
  ])("%s", async (_, page, expected) => {
    installFakeHost({ answers: { FetchPage: () => (page === "reject" ? Promise.reject("FetchPage: timeout") : page) } });
    const m = await load();
    const out = await m.reader.readPage("https://x/");
    const summary = out.kind === "article" ? `article:${out.article.title}` : out.kind === "frame" ? `frame:${out.url}` : `message:${out.text}`;
    expect(summary).toBe(expected);
  });

  it("requires the read-only YouTube scope, and an update on an older host", async () => {
    installFakeHost({ answers: { YouTubeOAuthStart: () => ({ accessToken: "ya29", scope: "openid" }) } });
    let m = await load();
    await expect(m.youtube.startYouTubeImport()).rejects.toThrow(/tick the box/);
    installFakeHost({ without: ["YouTubeOAuthStart"] });
    m = await load();
    await expect(m.youtube.startYouTubeImport()).rejects.toThrow("YouTube import needs a newer version of the desktop app.");
  });
});

describe("deep links at launch", () => {
  function nav(start = "/") {
    const pushed: string[] = [];
    let current = start;
    return {
      pushed,
      set: (r: string) => (current = r),
      push: (r: string) => {
        pushed.push(r);
        current = r;
      },
      currentRoute: () => current,
    };
  }

  it("subscribes, signals ready, takes the pending link, and pushes it again if the page went elsewhere", async () => {
    vi.useFakeTimers();
    const fake = installFakeHost({ answers: { ConsumePendingDeepLink: () => "tessivane://invite-redeem?code=c1" } });
    const m = await load();
    const n = nav();
    const stop = m.links.startDeepLinks(n);
    expect(fake.listeners.get("deeplink")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.names()).toEqual(["FrontendReady", "ConsumePendingDeepLink"]);
    expect(n.pushed).toEqual(["/redeem?code=c1"]);
    n.set("/welcome"); // the launch route replaced it
    await vi.advanceTimersByTimeAsync(499);
    expect(n.pushed).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(n.pushed).toEqual(["/redeem?code=c1", "/redeem?code=c1"]);

    fake.emit("deeplink", "tessivane://password-reset?code=p");
    expect(n.pushed.at(-1)).toBe("/reset-password?code=p");
    stop();
    fake.emit("deeplink", "tessivane://hosting-claim?code=h");
    expect(n.pushed.at(-1)).toBe("/reset-password?code=p");
    expect(fake.listeners.get("deeplink")).toHaveLength(0);
  });

  it("does not push again when the first push landed, nor after unmounting", async () => {
    vi.useFakeTimers();
    installFakeHost({ answers: { ConsumePendingDeepLink: () => "tessivane://chat/42/" } });
    let m = await load();
    const landed = nav();
    m.links.startDeepLinks(landed);
    await vi.advanceTimersByTimeAsync(600);
    expect(landed.pushed).toEqual(["tessivane://chat/42/"]);

    m = await load();
    const gone = nav();
    const stop = m.links.startDeepLinks(gone);
    await vi.advanceTimersByTimeAsync(0);
    gone.set("/home");
    stop();
    await vi.advanceTimersByTimeAsync(600);
    expect(gone.pushed).toHaveLength(1);
  });
});

describe("deep links and the launch route", () => {
  it("a link pushed while the sign-in state loads is not replaced by the launch route; a later launch navigates", async () => {
    let unlock: (token: string) => void = () => {};
    installFakeHost({
      answers: {
        SecretGet: () => new Promise((resolve) => (unlock = resolve)),
        ConsumePendingDeepLink: () => "tessivane://invite-redeem?code=c1",
      },
    });
    localStorage.setItem("auth_user_id", "5");
    const m = await load();
    const replaced: string[] = [];
    const launched = m.launch.runLaunchRoute((r) => replaced.push(r));
    const pushed: string[] = [];
    m.links.startDeepLinks({ push: (r) => pushed.push(r), currentRoute: () => pushed.at(-1) ?? "/" });
    await vi.waitFor(() => expect(pushed).toEqual(["/redeem?code=c1"]));
    unlock("tok");
    await launched;
    expect(replaced).toEqual([]);
    await m.launch.runLaunchRoute((r) => replaced.push(r));
    expect(replaced).toEqual(["/home"]);
  });

  it.each([
    ["another scheme", "tessivane://nothing/here?x=1"],
    ["another origin", "https://elsewhere.example/some/page"],
    ["no scheme but another host", "//elsewhere.example/a"],
  ])("a link of %s is pushed unchanged, and page routes still follow it", async (_, link) => {
    const history = await import("../../src/routing/history");
    history.replace("/home");
    history.push(link);
    expect(history.currentRoute()).toBe(link);
    expect(history.currentPath()).not.toBe("/home");
    history.push("/about");
    expect(history.currentRoute()).toBe("/about");
    history.replace(link);
    expect(history.currentRoute()).toBe(link);
  });
});

describe("notification clicks", () => {
  it.each([
    ["/home", "/chat/local/4?name=A", "push"],
    ["/chat/local/4?name=A", "/chat/local/4?name=Other", "none"],
    ["/chat/local/3", "/chat/local/4?name=A", "replace"],
    ["/chat/remote/4", "/chat/local/4", "replace"],
  ])("on %s, %s does %s", async (current, route, action) => {
    const m = await load();
    const done: string[] = [];
    m.thread.openThread(route, {
      currentRoute: () => current,
      push: (r) => done.push("push " + r),
      replace: (r) => done.push("replace " + r),
    });
    expect(done).toEqual(action === "none" ? [] : [`${action} ${route}`]);
  });
});

describe("reload recovery and the launch route", () => {
  const win = (pathname: string, bound: boolean, protocol = "tessivane-app:") => {
    const replaced: string[] = [];
    return {
      replaced,
      location: { protocol, hostname: "app", pathname, search: "?name=x", replace: (u: string) => replaced.push(u) },
      ...(bound ? { go: {} } : {}),
    };
  };

  it("goes back to / from a deep path without the binding, once, and resumes there after launch", async () => {
    const m = await load();
    const w = win("/chat/local/4", false);
    expect(m.recovery.runDesktopReloadRecovery(w)).toBe(true);
    expect(w.replaced).toEqual(["/"]);
    expect(sessionStorage.getItem("tessivane.desktopResumePath")).toBe("/chat/local/4?name=x");
    // A second deep load without binding does not overwrite the stored path.
    expect(m.recovery.runDesktopReloadRecovery(win("/other", false))).toBe(false);

    installFakeHost({ answers: { SecretGet: () => "tok" } });
    localStorage.setItem("auth_user_id", "5");
    expect(await m.launch.resolveLaunchRoute()).toBe("/chat/local/4?name=x");
    expect(sessionStorage.getItem("tessivane.desktopResumePath")).toBeNull();
  });

  it.each([
    ["bound deep path", win("/chat/local/4", true), false],
    ["other origin", win("/chat/local/4", false, "https:"), false],
  ])("leaves a %s alone", async (_, w, stored) => {
    const m = await load();
    (w.location as { hostname: string }).hostname = w.location.protocol === "https:" ? "example.org" : "app";
    expect(m.recovery.runDesktopReloadRecovery(w)).toBe(false);
    expect(sessionStorage.getItem("tessivane.desktopResumePath") !== null).toBe(stored);
  });

  it("discards a stored path at / without the binding", async () => {
    sessionStorage.setItem("tessivane.desktopResumePath", "/x");
    const m = await load();
    expect(m.recovery.runDesktopReloadRecovery(win("/", false))).toBe(false);
    expect(sessionStorage.getItem("tessivane.desktopResumePath")).toBeNull();
  });

  it.each<[string, boolean, string | null, string | null, string]>([
    ["signed out", true, null, null, "/welcome"],
    ["signed in, desktop", true, "tok", null, "/home"],
    ["signed in, desktop, unusable resume path", true, "tok", "//evil.example", "/home"],
    ["signed in, browser", false, "tok", "/chat/local/1", "/(tabs)/browser"],
  ])("%s lands on its route", async (_, desktop, token, resume, route) => {
    if (desktop) installFakeHost({ answers: { SecretGet: () => token ?? "" } });
    else if (token) localStorage.setItem("auth_token", token);
    localStorage.setItem("auth_user_id", "5");
    if (resume) sessionStorage.setItem("tessivane.desktopResumePath", resume);
    const m = await load();
    expect(await m.launch.resolveLaunchRoute()).toBe(route);
  });
});
