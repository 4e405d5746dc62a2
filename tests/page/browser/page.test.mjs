// The page in Debian's chromium, as a plain browser runs it: no host, so
// every probe is false, the rejecting operations reject with their texts and
// storage stays in the browser; and the built page's diagnostics queue and
// upload to an instance on 127.0.0.1.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { eventually, launchBrowser, serveInstance, servePage, serveSources } from "./rig.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe("page modules without a host", () => {
  let sources;
  let page;
  before(async () => {
    sources = await serveSources();
    page = await browser.context.newPage();
    await page.goto(sources.origin + "/");
  });
  after(async () => {
    await page?.close();
    await sources?.close();
  });

  test("every probe is false and the stores and MLS module are null", async () => {
    const probes = await page.evaluate(async () => {
      const a = await import("/src/host/index.ts");
      return {
        isDesktop: a.isDesktop(),
        media: a.desktopMediaBindingsAvailable(),
        fetchPage: a.desktopFetchPageAvailable(),
        saveDownloads: a.desktopSaveDownloadsAvailable(),
        saveMedia: a.desktopSaveMediaAvailable(),
        youtube: a.desktopYouTubeOAuthAvailable(),
        kv: a.desktopKVStore(),
        mls: a.desktopMlsModule(),
        version: await a.desktopVersion(),
        ollama: await a.ollamaStatus(),
        secret: await a.desktopSecretGet("auth_token"),
        link: await a.desktopConsumePendingDeepLink(),
        focused: typeof a.desktopWindowFocused(),
      };
    });
    assert.deepEqual(probes, {
      isDesktop: false, media: false, fetchPage: false, saveDownloads: false, saveMedia: false, youtube: false,
      kv: null, mls: null, version: null, ollama: null, secret: null, link: null, focused: "boolean",
    });
  });

  test("the rejecting operations reject with their texts", async () => {
    const texts = await page.evaluate(async () => {
      const a = await import("/src/host/index.ts");
      const ops = [
        () => a.desktopPing("x"),
        () => a.desktopPickAndEncryptMedia(),
        () => a.desktopFetchAndDecryptMedia("", "m", "k", "n"),
        () => a.desktopSaveMedia("t", "n"),
        () => a.desktopSaveDownloads([]),
        () => a.desktopFetchPage("https://example.org/"),
        () => a.desktopUpdateCheck(),
        () => a.desktopUpdateApply(),
        () => a.desktopYouTubeOAuthStart(),
      ];
      const out = [];
      for (const op of ops) out.push(await op().then(() => "resolved", (e) => e.message));
      return out;
    });
    assert.deepEqual(texts, [
      "desktopPing: not running on desktop",
      "desktopPickAndEncryptMedia: not running on desktop",
      "desktopFetchAndDecryptMedia: not running on desktop",
      "desktopSaveMedia: bindings not available",
      "desktopSaveDownloads: bindings not available",
      "desktopFetchPage: bindings not available",
      "desktopUpdateCheck: not running on desktop",
      "desktopUpdateApply: not running on desktop",
      "desktopYouTubeOAuthStart: bindings not available",
    ]);
  });

  test("storage falls back to the browser's storage", async () => {
    const out = await page.evaluate(async () => {
      const backend = await import("/src/storage/backend.ts");
      const { accountStorage } = await import("/src/storage/accountStorage.ts");
      await accountStorage.setItem("draft", "kept");
      return {
        quotaBound: await backend.storageIsQuotaBound(),
        stored: localStorage.getItem("acct:127.0.0.1:52780#anon:draft"),
        keys: await accountStorage.keys(),
      };
    });
    assert.deepEqual(out, { quotaBound: true, stored: "kept", keys: ["draft"] });
  });
});

describe("the built page's diagnostics", () => {
  let site;
  let instance;
  let status = 200;
  before(async () => {
    site = await servePage();
    instance = await serveInstance({ status: () => status });
  });
  after(async () => {
    await instance?.close();
    await site?.close();
  });

  test("a previous run left active is reported with the next error, and 25 entries upload as the last 20", async () => {
    const page = await browser.context.newPage();
    // Signed in on a chosen instance, after a run that never ended.
    await page.addInitScript(
      ([instanceUrl]) => {
        if (sessionStorage.getItem("seeded")) return;
        sessionStorage.setItem("seeded", "1");
        localStorage.clear();
        localStorage.setItem("instance_url_override", instanceUrl);
        localStorage.setItem("auth_token", "tok-1");
        localStorage.setItem("auth_user_id", "1");
        const crumbs = Array.from({ length: 9 }, (_, i) => ({ ts: `2025-01-01T00:00:0${i}.000Z`, message: `step ${i}` }));
        localStorage.setItem("diag_session_v1", JSON.stringify({ state: "active", updatedAt: "2025-01-01T00:00:08.000Z", crumbs }));
      },
      [instance.origin],
    );
    await page.goto(site.origin + "/");
    await eventually(() => page.evaluate(() => location.pathname === "/(tabs)/browser"), 15_000, "the launch route");
    const pending = () => page.evaluate(() => JSON.parse(localStorage.getItem("diag_pending_v1") ?? "[]"));
    await eventually(async () => (await pending()).length === 1, 15_000, "the abnormal-termination entry");

    await page.evaluate(() => setTimeout(() => { throw new Error("boom"); }, 0));
    await eventually(() => instance.uploads.length === 1, 15_000, "the first upload");
    const [first] = instance.uploads;
    assert.equal(first.authorization, "Bearer tok-1");
    assert.equal(first.contentType, "application/json");
    assert.equal(first.body.app_version, "1.0.2");
    assert.deepEqual(first.body.entries.map((e) => e.level), ["error", "error"]);
    assert.match(first.body.entries[0].message, /^client abnormal termination: previous session ended without backgrounding/);
    assert.deepEqual(first.body.entries[0].fields.last_breadcrumbs, [3, 4, 5, 6, 7, 8].map((i) => `2025-01-01T00:00:0${i}.000Z step ${i}`));
    assert.match(first.body.entries[1].message, /^client js error: .*boom/);
    await eventually(async () => (await pending()).length === 0, 15_000, "the list emptied after the upload");

    // The instance refuses for a while: the list keeps the newest 20.
    status = 500;
    await page.evaluate(() => {
      for (let i = 0; i < 25; i++) setTimeout(() => { throw new Error(`e${i}`); }, 0);
    });
    await eventually(async () => {
      const list = await pending();
      return list.length === 20 && /e24$/.test(list[19].message);
    }, 15_000, "twenty pending entries");
    const kept = (await pending()).map((e) => e.message.replace(/^.*: /, ""));
    assert.deepEqual(kept, Array.from({ length: 20 }, (_, i) => `e${i + 5}`));

    status = 200;
    const before = instance.uploads.length;
    await page.evaluate(() => { document.dispatchEvent(new Event("visibilitychange")); });
    await eventually(() => instance.uploads.slice(before).some((u) => u.status === 200), 15_000, "the retry");
    const sent = instance.uploads.slice(before).find((u) => u.status === 200);
    assert.equal(sent.body.entries.length, 20);
    assert.match(sent.body.entries[19].message, /e24$/);
    await page.close();
  });
});
