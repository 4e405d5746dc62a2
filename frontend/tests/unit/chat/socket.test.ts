// The real-time channel against a scripted WebSocket: authentication with the
// cursor, reconnecting with growing pauses, and what ends it for good.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { InboxSocket, retryDelay, socketUrl, type WebSocketLike } from "../../../src/api/socket";
import type { InboxEntry } from "../../../src/api/types";

class ScriptedSocket implements WebSocketLike {
  readyState = 0;
  sent: unknown[] = [];
  closed = false;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code: number }) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.closed = true;
  }
  // The server's side.
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  frame(f: unknown) {
    this.onmessage?.({ data: JSON.stringify(f) });
  }
  end(code = 1006) {
    this.onclose?.({ code });
  }
}

const entry = (seq: number): InboxEntry => ({
  seq,
  message_id: seq,
  kind: "application",
  conversation_id: 1,
  epoch: 0,
  message: "x",
  sender_user_id: 2,
  sender_device_id: "d",
  created_at: 0,
});

function rig() {
  const sockets: ScriptedSocket[] = [];
  const got: number[] = [];
  const states: string[] = [];
  let cursor = 5;
  let unauthorized = 0;
  const socket = new InboxSocket({
    baseUrl: () => "https://chat.example:8443/",
    token: () => "tok",
    cursor: () => cursor,
    onEntry: (e) => {
      got.push(e.seq);
      cursor = e.seq;
    },
    onState: (s) => states.push(s),
    onUnauthorized: () => unauthorized++,
    create: (url) => {
      const s = new ScriptedSocket(url);
      sockets.push(s);
      return s;
    },
    firstRetryMs: 100,
    maxRetryMs: 1000,
    pingEveryMs: 5000,
    pongWithinMs: 1000,
    random: () => 0,
  });
  return { socket, sockets, got, states, unauthorized: () => unauthorized };
}

describe("the inbox socket", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("authenticates with the token and the cursor of each connection", () => {
    const r = rig();
    r.socket.start();
    expect(r.sockets[0].url).toBe("wss://chat.example:8443/api/socket");
    r.sockets[0].open();
    expect(r.sockets[0].sent[0]).toEqual({ type: "auth", token: "tok", cursor: 5 });
    r.sockets[0].frame({ type: "ready", device_id: "d", cursor: 5 });
    r.sockets[0].frame({ type: "entry", entry: entry(6) });
    r.sockets[0].frame({ type: "entry", entry: entry(7) });
    expect(r.got).toEqual([6, 7]);
    expect(r.states).toContain("open");
    // Dropped: the next connection resumes after the last entry handled.
    r.sockets[0].end();
    vi.advanceTimersByTime(100);
    r.sockets[1].open();
    expect(r.sockets[1].sent[0]).toEqual({ type: "auth", token: "tok", cursor: 7 });
    r.socket.stop();
  });

  it("waits longer after each failed try, and starts over once a connection gets through", () => {
    const r = rig();
    r.socket.start();
    const waits: number[] = [];
    for (let i = 0; i < 5; i++) {
      const before = r.sockets.length;
      r.sockets[before - 1].end();
      let waited = 0;
      while (r.sockets.length === before) {
        vi.advanceTimersByTime(10);
        waited += 10;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([100, 200, 400, 800, 1000]);
    const last = r.sockets.at(-1) as ScriptedSocket;
    last.open();
    last.frame({ type: "ready", cursor: 5 });
    last.end();
    vi.advanceTimersByTime(100);
    expect(r.sockets.length).toBe(7);
    r.socket.stop();
  });

  it("stops for good when the instance refuses the token", () => {
    const r = rig();
    r.socket.start();
    r.sockets[0].open();
    r.sockets[0].end(4401);
    vi.advanceTimersByTime(60_000);
    expect(r.sockets.length).toBe(1);
    expect(r.unauthorized()).toBe(1);
  });

  it("treats a connection that stops answering pings as dropped", () => {
    const r = rig();
    r.socket.start();
    r.sockets[0].open();
    r.sockets[0].frame({ type: "ready", cursor: 5 });
    vi.advanceTimersByTime(5000);
    expect(r.sockets[0].sent.at(-1)).toEqual({ type: "ping" });
    r.sockets[0].frame({ type: "pong" });
    vi.advanceTimersByTime(5000);
    // This ping gets no answer.
    vi.advanceTimersByTime(1000);
    expect(r.sockets[0].closed).toBe(true);
    vi.advanceTimersByTime(100);
    expect(r.sockets.length).toBe(2);
    r.socket.stop();
  });

  it("spreads the pauses so clients do not return in step", () => {
    expect(retryDelay(0, 500, 30_000, () => 0)).toBe(500);
    expect(retryDelay(3, 500, 30_000, () => 1)).toBe(3200);
    expect(retryDelay(40, 500, 30_000, () => 0)).toBe(30_000);
    expect(socketUrl("http://127.0.0.1:52780")).toBe("ws://127.0.0.1:52780/api/socket");
  });
});
