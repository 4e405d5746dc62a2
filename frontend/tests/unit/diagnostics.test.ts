// Diagnostics: the abnormal-termination decision, the pending queue, the
// session record's life and the upload rules. Each test loads the modules
// afresh, as a page load does.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "./fakeHost";

type Check = typeof import("../../src/diagnostics/startupCheck");

async function fresh() {
  vi.resetModules();
  return {
    check: (await import("../../src/diagnostics/startupCheck")) as Check,
    pending: await import("../../src/diagnostics/pending"),
    session: await import("../../src/diagnostics/sessionRecord"),
    report: await import("../../src/diagnostics/report"),
    upload: await import("../../src/diagnostics/upload"),
    capture: await import("../../src/diagnostics/capture"),
    trail: await import("../../src/diagnostics/trail"),
    account: await import("../../src/account/session"),
  };
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  removeFakeHost();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  removeFakeHost();
});

describe("previous run", () => {
  const record = (updatedAt: string) => ({ state: "active" as const, updatedAt, crumbs: [] });
  it.each([
    // marker, record's updatedAt, clean
    ["2025-03-04T09:11:12.5Z", "2025-03-04T09:11:12.400Z", true],
    ["2025-03-04T09:11:12.123456789Z", "2025-03-04T09:11:12.123Z", true],
    ["2025-03-04T09:11:12Z", "2025-03-04T09:11:12.000Z", true],
    ["2025-03-04T09:11:11.999999Z", "2025-03-04T09:11:12.000Z", false],
    ["2025-03-04T10:11:12+01:00", "2025-03-04T09:11:12.000Z", true],
    [null, "2025-03-04T09:11:12.000Z", false],
    ["yesterday", "2025-03-04T09:11:12.000Z", false],
    ["2025-03-04T09:11:12Z", "", true],
    ["2025-03-04T09:11:12Z", "garbage", true],
    [null, "", false],
  ])("marker %j after a record of %j: clean %s", async (marker, updatedAt, clean) => {
    const { check } = await fresh();
    expect(check.previousRunWasClean(marker, record(updatedAt))).toBe(clean);
  });

  it("reports the last six breadcrumbs of an active record without a clean quit, once", async () => {
    const { check, pending } = await fresh();
    const crumbs = Array.from({ length: 8 }, (_, i) => ({
      ts: `2025-01-01T00:00:0${i}.000Z`,
      message: `step ${i}`,
      ...(i === 7 ? { fields: { chat: 4 } } : {}),
    }));
    await check.runStartupCheck({ state: "active", updatedAt: "2025-01-01T00:00:07.000Z", crumbs });
    const list = pending.readPending();
    expect(list).toHaveLength(1);
    expect(list[0].level).toBe("error");
    expect(list[0].message).toBe(check.ABNORMAL_TERMINATION_MESSAGE);
    expect(list[0].fields).toEqual({
      previous_session_last_seen: "2025-01-01T00:00:07.000Z",
      last_breadcrumbs: [
        "2025-01-01T00:00:02.000Z step 2",
        "2025-01-01T00:00:03.000Z step 3",
        "2025-01-01T00:00:04.000Z step 4",
        "2025-01-01T00:00:05.000Z step 5",
        "2025-01-01T00:00:06.000Z step 6",
        '2025-01-01T00:00:07.000Z step 7 {"chat":4}',
      ],
    });
  });

  it.each([
    ["an ended record", { state: "ended" as const, updatedAt: "2025-01-01T00:00:00Z", crumbs: [] }],
    ["no record", null],
  ])("reports nothing for %s", async (_, record) => {
    const { check, pending } = await fresh();
    await check.runStartupCheck(record);
    expect(pending.readPending()).toEqual([]);
  });

  // In the desktop window the page is hidden also when the program dies.
  it.each<[string, boolean, "pagehide" | undefined, string | null, string | null, number]>([
    // case, desktop, endedBy, marker, tab mark, reports
    ["killed program, page hidden on the way down", true, "pagehide", null, null, 1],
    ["clean quit after the hide", true, "pagehide", "2025-01-01T00:00:01Z", null, 0],
    ["reload of the same window", true, "pagehide", null, "2025-01-01T00:00:05.000Z", 0],
    ["a mark of another hide", true, "pagehide", null, "2024-12-31T00:00:00.000Z", 1],
    ["an unreadable marker", true, "pagehide", "soon", null, 1],
    ["backgrounded, then killed", true, undefined, null, null, 0],
    ["a plain browser's page hide", false, "pagehide", null, null, 0],
  ])("ended record: %s", async (_, desktop, endedBy, marker, hiddenMark, reports) => {
    if (marker !== null) {
      const store = new Map([["diag_clean_quit_v1", marker]]);
      installFakeHost({ answers: { KVAvailable: () => true, KVGet: (k) => store.get(k as string) ?? null } });
    }
    const { check, pending } = await fresh();
    const record = { state: "ended" as const, updatedAt: "2025-01-01T00:00:05.000Z", crumbs: [], ...(endedBy ? { endedBy } : {}) };
    await check.runStartupCheck(record, { desktop, hiddenMark });
    expect(pending.readPending()).toHaveLength(reports);
  });

  it("takes the host's clean-quit marker and then stays quiet", async () => {
    const store = new Map([["diag_clean_quit_v1", "2099-01-01T00:00:00.1Z"]]);
    const host = installFakeHost({
      answers: {
        KVAvailable: () => true,
        KVGet: (k) => store.get(k as string) ?? null,
        KVRemove: (k) => void store.delete(k as string),
      },
    });
    const { check, pending } = await fresh();
    await check.runStartupCheck({ state: "active", updatedAt: new Date().toISOString(), crumbs: [] });
    expect(pending.readPending()).toEqual([]);
    expect(store.has("diag_clean_quit_v1")).toBe(false);
    expect(host.names()).toEqual(["KVAvailable", "KVGet", "KVRemove"]);
  });

  it("does not read the marker from a store that reports itself unavailable", async () => {
    const host = installFakeHost({ answers: { KVAvailable: () => false, KVGet: () => "2099-01-01T00:00:00Z" } });
    const { check, pending } = await fresh();
    await check.runStartupCheck({ state: "active", updatedAt: "2025-01-01T00:00:00Z", crumbs: [] });
    expect(host.names()).toEqual(["KVAvailable"]);
    expect(pending.readPending()).toHaveLength(1);
  });
});

describe("pending queue", () => {
  it("keeps the last 20 of 25 entries appended at once, in order", async () => {
    const { pending } = await fresh();
    await Promise.all(
      Array.from({ length: 25 }, (_, i) => pending.queueEntry({ level: "info", message: `m${i}`, ts: "t" })),
    );
    expect(pending.readPending().map((e) => e.message)).toEqual(Array.from({ length: 20 }, (_, i) => `m${i + 5}`));
  });
  it("reads an unreadable list as empty and replaces it", async () => {
    localStorage.setItem("diag_pending_v1", "{not json");
    const { pending } = await fresh();
    expect(pending.readPending()).toEqual([]);
    await pending.queueEntry({ level: "warn", message: "x", ts: "t" });
    expect(pending.readPending()).toEqual([{ level: "warn", message: "x", ts: "t" }]);
  });
  it("drops exactly the sent entries, keeping those queued meanwhile", async () => {
    const { pending } = await fresh();
    const e = (m: string) => ({ level: "info" as const, message: m, ts: "t" });
    expect(pending.withoutSent([e("a"), e("a"), e("b"), e("c")], [e("a"), e("b")])).toEqual([e("a"), e("c")]);
  });
});

describe("session record", () => {
  it("is written active after the start-up check, once a second after breadcrumbs, and ended at page hide", async () => {
    vi.useFakeTimers();
    const { session, report, capture } = await fresh();
    await capture.installCrashCapture();
    expect(session.readSessionRecord()?.state).toBe("active");

    report.addBreadcrumb("opened chat", { id: 1 });
    report.addBreadcrumb("sent");
    expect(session.readSessionRecord()?.crumbs).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(session.readSessionRecord()?.crumbs.map((c) => c.message)).toEqual(["opened chat", "sent"]);

    report.addBreadcrumb("leaving");
    window.dispatchEvent(new Event("pagehide"));
    const hidden = session.readSessionRecord();
    expect(hidden?.state).toBe("ended");
    expect(hidden?.endedBy).toBe("pagehide");
    expect(sessionStorage.getItem("diag_page_hidden_v1")).toBe(hidden?.updatedAt);
    await vi.advanceTimersByTimeAsync(2000);
    expect(session.readSessionRecord()?.state).toBe("ended");

    window.dispatchEvent(new Event("pageshow"));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.readSessionRecord()?.state).toBe("active");
  });

  it.each<[string, "answers" | "silent" | null, string]>([
    ["in a plain browser", null, "ended"],
    ["on the desktop while the host answers", "answers", "ended"],
    ["on the desktop when the host is gone", "silent", "active"],
  ])("going into the background %s leaves the record %s", async (_, host, state) => {
    if (host) installFakeHost({ answers: { Ping: () => (host === "answers" ? "pong: background" : new Promise(() => {})) } });
    let visibility = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    try {
      const { session, capture, report } = await fresh();
      await capture.installCrashCapture();
      visibility = "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
      report.addBreadcrumb("while hidden");
      await new Promise((r) => setTimeout(r, 1100));
      expect(session.readSessionRecord()?.state).toBe(state);
    } finally {
      delete (document as unknown as { visibilityState?: string }).visibilityState;
    }
  });

  it("reports an uncaught error and an unhandled rejection with their texts", async () => {
    const { pending, capture, trail } = await fresh();
    await capture.installCrashCapture();
    trail.pushBreadcrumb("before");
    capture.reportJsError(new Error("boom"), true);
    window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: "host said no" }));
    await pending.pendingSettled();
    await new Promise((r) => setTimeout(r, 0));
    await pending.pendingSettled();
    const [err, rej] = pending.readPending();
    expect(err.message).toBe("client js error (fatal): boom");
    expect(err.fields?.fatal).toBe(true);
    expect(String(err.fields?.stack)).toContain("boom");
    expect((err.fields?.last_breadcrumbs as string[]).at(-1)).toMatch(/ before$/);
    expect(rej).toMatchObject({ level: "warn", message: "client unhandled rejection: host said no" });
  });

  it("cuts long stacks to 1800 characters and an ellipsis", async () => {
    const { trail } = await fresh();
    expect(trail.cutStack("x".repeat(1800))).toBe("x".repeat(1800));
    expect(trail.cutStack("x".repeat(1801))).toBe("x".repeat(1800) + "\u2026");
    expect(trail.cutStack(undefined)).toBeUndefined();
  });
});

describe("upload", () => {
  it("needs a token, or a host session from the provider", async () => {
    const fetch = vi.fn(async () => new Response("{}", { status: 200 }));
    vi.stubGlobal("fetch", fetch);
    const { pending, upload, account } = await fresh();
    await pending.queueEntry({ level: "warn", message: "w", ts: "t" });

    await upload.flushDiagnostics();
    expect(fetch).not.toHaveBeenCalled();

    upload.setDiagnosticsHostSession(() => ({ baseUrl: "http://127.0.0.1:9/", token: "remote" }));
    await upload.flushDiagnostics();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0]).toMatchObject([
      "http://127.0.0.1:9/api/logs",
      { method: "POST", headers: { Authorization: "Bearer remote", "Content-Type": "application/json" } },
    ]);
    expect(pending.readPending()).toEqual([]);

    account.setSession({ token: "mine", userId: "1" });
    await pending.queueEntry({ level: "warn", message: "w2", ts: "t" });
    await upload.flushDiagnostics();
    expect((fetch.mock.calls[1] as unknown[])[0]).toBe("http://127.0.0.1:52780/api/logs");
    expect(JSON.parse((fetch.mock.calls[1] as unknown as [string, { body: string }])[1].body)).toEqual({
      app_version: "1.0.2",
      entries: [{ level: "warn", message: "w2", fields: null, ts: "t" }],
    });
  });

  it("keeps the entries after a failure, and uploads one at a time", async () => {
    let answer: (r: Response) => void = () => {};
    const fetch = vi.fn(() => new Promise<Response>((resolve) => (answer = resolve)));
    vi.stubGlobal("fetch", fetch);
    const { pending, upload, account } = await fresh();
    account.setSession({ token: "t", userId: "1" });
    await pending.queueEntry({ level: "error", message: "e", ts: "t" });
    const first = upload.flushDiagnostics();
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(1));
    await upload.flushDiagnostics(); // during the upload: nothing
    expect(fetch).toHaveBeenCalledTimes(1);
    answer(new Response("no", { status: 503 }));
    await first;
    expect(pending.readPending()).toHaveLength(1);
  });

  it("sends desktop- and the host's version from the desktop", async () => {
    installFakeHost({ answers: { Version: () => "9.8.7" } });
    const fetch = vi.fn(async (_url: string, _init: RequestInit) => new Response("{}", { status: 204 }));
    vi.stubGlobal("fetch", fetch);
    const { pending, upload, account } = await fresh();
    account.setSession({ token: "t", userId: "1" });
    await pending.queueEntry({ level: "info", message: "i", ts: "t" });
    await upload.flushDiagnostics();
    expect(JSON.parse(String(fetch.mock.calls[0][1].body)).app_version).toBe("desktop-9.8.7");
    expect(pending.readPending()).toEqual([]);
  });
});
