// The chat logic's pure rules: the message envelope, stored history pages,
// the key package reader, the lane, and the instance client's errors.
import { describe, expect, it } from "vitest";
import { ApiError, Http, UnreachableError } from "../../../src/api/http";
import { chatName } from "../../../src/chat/chatList";
import { decodeEnvelope, encodeEnvelope, type AttachmentRecord } from "../../../src/chat/envelope";
import { History, PAGE_SIZE, QUOTA_LIMIT, shortDigest, type ChatMessage } from "../../../src/chat/history";
import { keyPackageDevice } from "../../../src/chat/keyPackage";
import { JsonStore } from "../../../src/chat/jsonStore";
import { memoryKeyValue } from "../../../src/chat/kv";
import { Lane } from "../../../src/chat/lane";
import { groupDigits } from "../../../src/chat/safety";
import { buildKeyPackage } from "./fakeMls";

const photo: AttachmentRecord = {
  media_id: "ab12",
  url: "https://i.test/m/ab12?sig=1",
  key: "a2V5",
  mime: "image/png",
  name: "cat.png",
  size: 1234,
  alg: 1,
  chunk_size: 65536,
  width: 640,
  height: 480,
};

describe("the chat envelope", () => {
  it.each([
    ["text only", "hi", [], '{"v":1,"text":"hi"}'],
    [
      "with a photo",
      "look",
      [photo],
      '{"v":1,"text":"look","attachments":[{"media_id":"ab12","url":"https://i.test/m/ab12?sig=1","key":"a2V5","mime":"image/png","name":"cat.png","size":1234,"alg":1,"chunk_size":65536,"width":640,"height":480}]}',
    ],
    [
      "dimensions only when both are known",
      "",
      [{ ...photo, width: 0, height: 480 }],
      '{"v":1,"text":"","attachments":[{"media_id":"ab12","url":"https://i.test/m/ab12?sig=1","key":"a2V5","mime":"image/png","name":"cat.png","size":1234,"alg":1,"chunk_size":65536}]}',
    ],
  ])("writes %s exactly", (_name, text, attachments, json) => {
    expect(encodeEnvelope(text as string, attachments as AttachmentRecord[])).toBe(json);
    expect(decodeEnvelope(json).text).toBe(text);
  });

  it("carries the message's id after the other keys, and reads an envelope without one as having none", () => {
    const json = encodeEnvelope("hi", [photo], "00ff");
    expect(json.endsWith(',"id":"00ff"}')).toBe(true);
    expect(decodeEnvelope(json)).toMatchObject({ text: "hi", id: "00ff" });
    expect(decodeEnvelope('{"v":1,"text":"hi","id":7}').id).toBe("");
    expect(decodeEnvelope('{"v":1,"text":"hi"}').id).toBe("");
  });

  it.each([
    ["a missing text", '{"v":1}', "", 0],
    ["a text that is not text", '{"v":1,"text":5}', "", 0],
    ["attachments that are not a list", '{"v":1,"text":"x","attachments":{"media_id":"a"}}', "x", 0],
    ["an attachment without its key", '{"v":1,"text":"x","attachments":[{"media_id":"a"},{"media_id":"b","key":"k"}]}', "x", 1],
    ["a plaintext that is not an envelope", "plain words", "plain words", 0],
    ["JSON that is not an object", "[1,2]", "[1,2]", 0],
  ])("reads %s tolerantly", (_name, plaintext, text, count) => {
    const envelope = decodeEnvelope(plaintext);
    expect(envelope.text).toBe(text);
    expect(envelope.attachments.length).toBe(count);
  });
});

const msg = (i: number): ChatMessage => ({ id: "m" + i, mid: i, from: 1, at: i, text: "t" + i, st: "received" });

describe("stored history", () => {
  it("keeps pages of a fixed size, reads them back in order and survives a new reader", async () => {
    const kv = memoryKeyValue();
    const history = new History(new JsonStore(kv));
    for (let i = 1; i <= PAGE_SIZE * 2 + 5; i++) await history.append(7, msg(i));
    expect([...kv.map.keys()].filter((k) => k.startsWith("m:7:")).length).toBe(3);
    const again = await new History(new JsonStore(kv)).load(7);
    expect(again.length).toBe(PAGE_SIZE * 2 + 5);
    expect(again[0].id).toBe("m1");
    expect(again.at(-1)?.id).toBe("m" + (PAGE_SIZE * 2 + 5));
    expect((await history.recent(7)).at(-1)?.id).toBe("m" + (PAGE_SIZE * 2 + 5));
  });

  it("keeps only the newest messages where storage has a quota, all of them where not", async () => {
    for (const quota of [true, false]) {
      const kv = memoryKeyValue();
      const history = new History(new JsonStore(kv), async () => quota);
      const total = QUOTA_LIMIT + 150;
      for (let i = 1; i <= total; i++) await history.append(1, msg(i));
      const kept = await new History(new JsonStore(kv)).load(1);
      expect(kept.length).toBe(quota ? QUOTA_LIMIT : total);
      expect(kept[0].id).toBe(quota ? "m151" : "m1");
      expect(kept.at(-1)?.id).toBe("m" + total);
    }
  });

  it("updates a message in place and forgets a whole chat", async () => {
    const kv = memoryKeyValue();
    const history = new History(new JsonStore(kv));
    for (let i = 1; i <= 3; i++) await history.append(2, msg(i));
    expect(await history.update(2, { ...msg(2), text: "changed" })).toBe(true);
    expect((await new History(new JsonStore(kv)).load(2)).map((m) => m.text)).toEqual(["t1", "changed", "t3"]);
    await history.removeChat(2);
    expect(kv.map.size).toBe(0);
  });

  it("tells ciphertexts apart by a short digest", () => {
    expect(shortDigest("abc")).toBe(shortDigest("abc"));
    expect(shortDigest("abc")).not.toBe(shortDigest("abd"));
    expect(shortDigest("")).toHaveLength(14);
  });
});

describe("reading a key package", () => {
  it("finds the signature key and the device it names", () => {
    const key = Uint8Array.from({ length: 32 }, (_, i) => i);
    const device = keyPackageDevice(buildKeyPackage("dev-1", key));
    expect(device?.identity).toBe("dev-1");
    expect(device?.signatureKey).toBe(btoa(String.fromCharCode(...key)));
  });

  it.each([["empty", ""], ["cut short", buildKeyPackage("dev-1", new Uint8Array(32)).slice(0, 60)], ["not base64", "%%%"]])(
    "refuses bytes that are %s",
    (_name, text) => {
      expect(keyPackageDevice(text)).toBeNull();
    },
  );
});

describe("the lane", () => {
  it("runs one piece at a time in order and goes on after a failure", async () => {
    const lane = new Lane();
    const order: string[] = [];
    let running = 0;
    let overlap = false;
    const piece = (name: string, fail = false) =>
      lane.run(async () => {
        overlap ||= running > 0;
        running++;
        await new Promise((r) => setTimeout(r, 2));
        order.push(name);
        running--;
        if (fail) throw new Error(name);
        return name;
      });
    const results = await Promise.allSettled([piece("a"), piece("b", true), piece("c")]);
    expect(order).toEqual(["a", "b", "c"]);
    expect(overlap).toBe(false);
    expect(results.map((r) => r.status)).toEqual(["fulfilled", "rejected", "fulfilled"]);
  });
});

describe("names and numbers on screen", () => {
  it.each([
    ["the title when there is one", "Trip", [1, 2], "Trip"],
    ["the others' names", "", [1, 2, 3], "bob, carol"],
    ["a count beyond three", "", [1, 2, 3, 4, 5, 6], "bob, carol, dave and 2 more"],
    ["a note when alone", "", [1], "Only you"],
  ])("a chat is named by %s", (_name, title, ids, want) => {
    const names = ["", "alice", "bob", "carol", "dave", "erin", "frank"];
    const members = (ids as number[]).map((id) => ({ user_id: id, username: names[id] }));
    expect(chatName({ title: title as string, members }, 1)).toBe(want);
  });

  it("reads a safety number out in twelve groups of five", () => {
    const digits = "0123456789".repeat(6);
    expect(groupDigits(digits)).toHaveLength(12);
    expect(groupDigits(digits)[1]).toBe("56789");
  });
});

describe("the instance client", () => {
  const reply = (status: number, body: unknown) => async () =>
    new Response(typeof body === "string" ? body : JSON.stringify(body), { status });

  it.each([
    [409, { error: "epoch is not current", epoch: 7 }, "epoch is not current", 7, null],
    [423, { error: "lease held", retry_after_ms: 1500 }, "lease held", null, 1500],
    [500, "not json", "The instance had a problem (500). Please try again.", null, null],
    [404, {}, "The instance refused the request (404).", null, null],
  ])("turns status %i into an error with its details", async (status, body, message, epoch, retry) => {
    const http = new Http({ baseUrl: () => "http://i.test/", token: () => "t", fetch: reply(status, body) });
    const error = await http.request("/api/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).status).toBe(status);
    expect((error as ApiError).message).toBe(message);
    expect((error as ApiError).epoch).toBe(epoch);
    expect((error as ApiError).retryAfterMs).toBe(retry);
  });

  it("sends the bearer token and JSON, and reports a refused token once", async () => {
    const seen: Array<{ url: string; init?: RequestInit }> = [];
    let unauthorized = 0;
    const http = new Http({
      baseUrl: () => "http://i.test/",
      token: () => "secret",
      fetch: async (url, init) => {
        seen.push({ url, init });
        return new Response('{"error":"signed out"}', { status: 401 });
      },
      onUnauthorized: () => unauthorized++,
    });
    await expect(http.request("/api/me", { method: "POST", body: { a: 1 } })).rejects.toThrow("signed out");
    expect(seen[0].url).toBe("http://i.test/api/me");
    expect((seen[0].init?.headers as Record<string, string>).Authorization).toBe("Bearer secret");
    expect(seen[0].init?.body).toBe('{"a":1}');
    expect(unauthorized).toBe(1);
    // A wrong password at sign-in is not a lost session.
    await expect(http.request("/api/sessions", { method: "POST", body: {}, auth: false })).rejects.toThrow("signed out");
    expect(unauthorized).toBe(1);
  });

  it("tells an unreachable instance apart from a refusal", async () => {
    const http = new Http({
      baseUrl: () => "http://i.test",
      token: () => null,
      fetch: async () => {
        throw new TypeError("Load failed");
      },
    });
    await expect(http.request("/api/info")).rejects.toBeInstanceOf(UnreachableError);
    const slow = new Http({
      baseUrl: () => "http://i.test",
      token: () => null,
      timeoutMs: 5,
      fetch: (_url, init) =>
        new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
    });
    await expect(slow.request("/api/info")).rejects.toThrow("timed out");
  });
});
