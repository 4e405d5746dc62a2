// The page's pure rules, as tables.
import { describe, expect, it, vi } from "vitest";
import { accountNamespace, keystoreNamespaceToken, namespaceHash } from "../../src/storage/namespace";
import { normaliseRoutePath, rewriteDeepLinkPath } from "../../src/routing/deepLinks";
import { usableResumePath } from "../../src/routing/reloadRecovery";
import { chatOf } from "../../src/routing/openThread";
import { attachmentFromPick } from "../../src/features/attachments";
import { documentSaveName } from "../../src/features/documents";
import { noticeFor, deliveryFor, type Announcement } from "../../src/features/notifications";
import { deviceIdentityFor } from "../../src/features/deviceIdentity";
import { localModelsLine } from "../../src/features/localModels";
import { updateStatusText } from "../../src/features/updates";
import { grantCoversYouTube } from "../../src/features/youtube";
import type { EncryptedMediaPick } from "../../src/host/records";

describe("keystore namespace token", () => {
  it("hashes abc to 0b873285", () => {
    expect(namespaceHash("abc")).toBe("0b873285");
  });
  it.each([
    ["127.0.0.1:52780#42", "127.0.0.1_52780_42-"],
    ["chat.example.org#anon", "chat.example.org_anon-"],
    ["#anon", "_anon-"],
    ["héllo wörld#7", "h_llo_w_rld_7-"],
    ["😀#1", "___1-"], // two UTF-16 code units, each replaced
  ])("%s keeps only safe characters", (ns, prefix) => {
    const token = keystoreNamespaceToken(ns);
    expect(token.startsWith(prefix)).toBe(true);
    expect(token).toMatch(/-[0-9a-f]{8}$/);
    expect(token.slice(-8)).toBe(namespaceHash(ns));
  });
  it("cuts the cleaned part to 64 code units and hashes the whole namespace", () => {
    const long = "h".repeat(50) + ".example:8443#" + "9".repeat(40);
    const token = keystoreNamespaceToken(long);
    expect(token).toBe(long.replace(/[^A-Za-z0-9._-]/g, "_").slice(0, 64) + "-" + namespaceHash(long));
    expect(token.length).toBe(64 + 1 + 8);
    expect(keystoreNamespaceToken(long + "x")).not.toBe(token);
    expect(keystoreNamespaceToken(long + "x").slice(0, 64)).toBe(token.slice(0, 64));
  });
  it("keeps the hash in 32 bits with leading zeros", () => {
    for (const s of ["", "a", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "\uffff\uffff"]) {
      expect(namespaceHash(s)).toMatch(/^[0-9a-f]{8}$/);
    }
    expect(namespaceHash("")).toBe((5381).toString(16).padStart(8, "0"));
  });
});

describe("account namespace", () => {
  it.each([
    ["http://127.0.0.1:52780", "42", "127.0.0.1:52780#42"],
    ["https://chat.example.org/", null, "chat.example.org#anon"],
    ["https://chat.example.org:443/x", "7", "chat.example.org#7"],
    ["not a url", "7", "#7"],
    ["", null, "#anon"],
  ])("%s with user %s is %s", (url, user, ns) => {
    expect(accountNamespace(url, user)).toBe(ns);
  });
});

describe("rewriteDeepLinkPath", () => {
  it.each([
    // own scheme, host from the query
    [
      "tessivane://invite-redeem?code=AB%2FC&host=https://chat.example.org/some/path",
      "/redeem?code=AB%2FC&host=https%3A%2F%2Fchat.example.org&hostSource=scheme",
    ],
    ["tessivane://connect?co=x1", "/redeem?code=x1"],
    ["tessivane://connect?code=a&co=b", "/redeem?code=a"],
    ["tessivane://invite-redeem?code=z&host=ftp://files.example.org", "/redeem?code=z"],
    // the same as an https link on some host: that host, no source marker
    ["https://join.example.net/invite-redeem?code=k9&host=https://other.org", "/redeem?code=k9&host=https%3A%2F%2Fjoin.example.net"],
    ["http://join.example.net:8080/a/connect/?code=k9", "/redeem?code=k9&host=https%3A%2F%2Fjoin.example.net%3A8080"],
    ["tessivane://vault-accept?code=v 1", "/vault/accept?code=v%201"],
    ["tessivane://vault-connect?co=v2&host=http://127.0.0.1:52780", "/vault/accept?code=v2&host=http%3A%2F%2F127.0.0.1%3A52780&hostSource=scheme"],
    ["tessivane://password-reset?code=r1&host=https://x.org", "/reset-password?code=r1"],
    ["https://x.org/u/doResetPwd?ccd=r2", "/reset-password?code=r2"],
    ["tessivane://hosting-claim?code=h1", "/hosting/claim?code=h1"],
    ["https://host.tessivane.cloud/claim/AB%20CD", "/hosting/claim?code=AB%20CD"],
    ["http://host.tessivane.cloud/en/claim/XY", "/hosting/claim?code=XY"],
  ])("%s -> %s", (link, route) => {
    expect(rewriteDeepLinkPath(link)).toBe(route);
  });
  it.each([
    "tessivane://invite-redeem", // no code
    "tessivane://hosting-claim?co=h1", // claim takes only "code"
    "tessivane://chat/42",
    "https://elsewhere.example/claim/XY", // claim codes only on the self-hosting site
    "tessivane://claim/XY", // ... and only on http(s) links
    "https://host.tessivane.cloud/claim/%E0%A4%A", // undecodable code
    "",
  ])("%s stays as it is", (link) => {
    expect(rewriteDeepLinkPath(link)).toBe(link);
  });
});

describe("route normalisation and resume paths", () => {
  it.each([
    ["tessivane://chat/42/", "/chat/42"],
    ["/redeem?code=1#x", "/redeem"],
    ["/", "/"],
    ["", "/"],
    ["///", "/"],
    ["/home#top", "/home"],
  ])("%s normalises to %s", (route, path) => {
    expect(normaliseRoutePath(route)).toBe(path);
  });
  it.each([
    ["/chat/local/4?name=x", true],
    ["/", true],
    ["//evil.example/x", false],
    ["/\\evil.example", false],
    ["https://evil.example", false],
    ["chat", false],
  ])("resume path %s usable: %s", (path, ok) => {
    expect(usableResumePath(path)).toBe(ok);
  });
  it.each([
    ["/chat/local/7?name=Ann", { kind: "local", id: "7" }],
    ["/chat/remote/s-1", { kind: "remote", id: "s-1" }],
    ["/chat/local", null],
    ["/home", null],
  ])("chat of %s", (route, chat) => {
    expect(chatOf(route)).toEqual(chat);
  });
});

describe("attachments and documents", () => {
  const pick: EncryptedMediaPick = {
    canceled: false,
    mediaId: "m1",
    url: "https://i.example/m1",
    key: "a2V5",
    mime: "image/png",
    name: "cat.png",
    size: 1234,
    alg: 1,
    chunkSize: 65536,
    width: 640,
    height: 480,
    previewToken: "0123456789abcdef0123456789abcdef",
  };
  it.each([
    [640, 480, { width: 640, height: 480 }],
    [640, 0, {}],
    [0, 480, {}],
    [0, 0, {}],
  ])("maps a pick of %dx%d", (width, height, dims) => {
    expect(attachmentFromPick({ ...pick, width, height })).toEqual({
      media_id: "m1",
      url: "https://i.example/m1",
      key: "a2V5",
      mime: "image/png",
      name: "cat.png",
      size: 1234,
      alg: 1,
      chunk_size: 65536,
      ...dims,
    });
  });
  it.each([
    ["report.pdf", "application/pdf", "report.pdf"],
    ["", "application/pdf", "document.pdf"],
    ["", "text/plain; charset=utf-8", "document.txt"],
    ["", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "document.xlsx"],
    ["", "application/vnd.ms-powerpoint", "document.ppt"],
    ["", "image/png", "document"],
    ["", "", "document"],
  ])("saves %j of type %s as %s", (name, mime, saved) => {
    expect(documentSaveName({ name, mime })).toBe(saved);
  });
});

describe("notifications", () => {
  const msg = (over: Partial<Extract<Announcement, { kind: "message" }>>): Announcement => ({
    kind: "message",
    chatKind: "local",
    chatId: "12",
    ...over,
  });
  it.each([
    [msg({ senderName: "Ada", text: "hi", chatName: "Lunch club" }), "Ada", "hi", "/chat/local/12?name=Lunch%20club"],
    [msg({ text: "hi" }), "New message", "hi", "/chat/local/12?name=New%20chat"],
    [msg({ senderName: "Ada", hasAttachment: true }), "Ada", "\u{1F4CE} Media", "/chat/local/12?name=Ada"],
    [msg({ senderName: "Bo", undecryptable: true, text: "x" }), "Bo", "Message could not be decrypted", "/chat/local/12?name=Bo"],
    [msg({ chatKind: "remote", chatId: "sub9", senderName: "Cy & Di", text: "t" }), "Cy & Di", "t", "/chat/remote/sub9?name=Cy%20%26%20Di"],
    [{ kind: "added", chatKind: "local", chatId: "5", chatName: "Trip" } as Announcement, "You were added to Trip", "", "/chat/local/5?name=Trip"],
    [{ kind: "added", chatKind: "local", chatId: "5" } as Announcement, "You were added to a new chat", "", "/chat/local/5?name=New%20chat"],
    [{ kind: "agent", succeeded: true } as Announcement, "Agent finished", "Succeeded", "/sandbox?tab=agents"],
    [{ kind: "agent", succeeded: false } as Announcement, "Agent finished", "Failed", "/sandbox?tab=agents"],
  ])("%j", (a, title, body, route) => {
    expect(noticeFor(a)).toEqual({ title, body, route });
  });

  // The person chose notifications that tell neither who nor what.
  it.each([
    [msg({ senderName: "Ada", text: "hi", chatName: "Lunch club" }), "New message", "", "/chat/local/12?name=Lunch%20club"],
    [msg({ senderName: "Ada", hasAttachment: true }), "New message", "", "/chat/local/12?name=Ada"],
    [{ kind: "added", chatKind: "local", chatId: "5", chatName: "Trip" } as Announcement, "You were added to a new chat", "", "/chat/local/5?name=Trip"],
  ])("with previews hidden: %j", (a, title, body, route) => {
    expect(noticeFor(a, true)).toEqual({ title, body, route });
  });

  const screen = (route: string, chatListOnScreen = false) => ({ route, chatListOnScreen });
  it.each([
    // announcement, screen, desktop, focused, delivery
    [msg({}), screen("/home"), true, false, "desktop"],
    [msg({}), screen("/home"), true, true, "banner"],
    [msg({}), screen("/home"), false, false, "banner"],
    [msg({ muted: true }), screen("/home"), true, false, "none"],
    [msg({}), screen("/home", true), true, false, "none"],
    [msg({}), screen("/chat/local/12?name=x"), true, true, "none"],
    [msg({}), screen("/chat/local/12?name=x"), true, false, "desktop"],
    [msg({}), screen("/chat/remote/12"), true, true, "banner"],
    [{ kind: "agent", succeeded: true } as Announcement, screen("/home", true), true, false, "desktop"],
  ])("%j on %j (desktop %s, focused %s) goes %s", (a, s, desktop, focused, delivery) => {
    expect(deliveryFor(a, s, desktop, focused)).toBe(delivery);
  });
});

describe("device identity, local models, updates, YouTube scope", () => {
  it.each([
    ["windows", "Windows desktop app", "windows"],
    ["darwin", "Mac desktop app", "darwin"],
    ["linux", "Linux desktop app", "linux"],
    ["freebsd", "Desktop app", "freebsd"],
    ["toString", "Desktop app", "toString"],
    [null, "Desktop app", "desktop"],
    ["", "Desktop app", "desktop"],
  ])("platform %j is %s", (platform, name, field) => {
    expect(deviceIdentityFor(platform)).toEqual({ name, platform: field });
  });
  it.each([
    [{ running: true, models: ["a"], error: "" }, "Local Ollama detected (1 model)"],
    [{ running: true, models: ["a", "b"], error: "" }, "Local Ollama detected (2 models)"],
    [{ running: true, models: [], error: "" }, "Local Ollama detected (0 models)"],
    [{ running: false, models: null, error: "" }, null],
    [null, null],
  ])("ollama %j", (status, line) => {
    expect(localModelsLine(status)).toBe(line);
  });
  it.each([
    [{ configured: false, available: false, version: "", current: "1.0.2", notesUrl: "" }, "Not configured"],
    [{ configured: true, available: true, version: "1.1.0", current: "1.0.2", notesUrl: "" }, "1.1.0 available"],
    [{ configured: true, available: false, version: "1.0.2", current: "1.0.2", notesUrl: "" }, "Up to date"],
  ])("update %j reads %s", (info, text) => {
    expect(updateStatusText(info)).toBe(text);
  });
  it.each([
    ["", true],
    ["openid https://www.googleapis.com/auth/youtube.readonly", true],
    ["https://www.googleapis.com/auth/youtube.readonly.extra", false],
    ["openid email", false],
  ])("scope %j covers YouTube: %s", (scope, ok) => {
    expect(grantCoversYouTube(scope)).toBe(ok);
  });
});

describe("the person's choice of what notifications show", () => {
  it("reaches the desktop notification, and is kept", async () => {
    const { installFakeHost, removeFakeHost } = await import("./fakeHost");
    const fake = installFakeHost();
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    try {
      vi.resetModules();
      const { announce } = await import("../../src/features/notifications");
      const privacy = await import("../../src/features/notificationPrivacy");
      const screenNow = { route: "/about", chatListOnScreen: false };
      const message: Announcement = { kind: "message", chatKind: "local", chatId: "3", chatName: "Lunch", senderName: "Ada", text: "at noon?" };
      for (const hidden of [false, true, false]) {
        privacy.setPreviewsHidden(hidden);
        expect(privacy.previewsHidden()).toBe(hidden);
        expect(await announce(message, screenNow)).toBe("desktop");
      }
      expect(fake.calls.filter((c) => c.name === "Notify").map((c) => c.args)).toEqual([
        ["Ada", "at noon?", "/chat/local/3?name=Lunch"],
        ["New message", "", "/chat/local/3?name=Lunch"],
        ["Ada", "at noon?", "/chat/local/3?name=Lunch"],
      ]);
    } finally {
      focus.mockRestore();
      removeFakeHost();
    }
  });
});
