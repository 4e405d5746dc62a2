// The instance's real-time channel: one WebSocket that authenticates with
// the token and the last inbox position this device handled, then receives
// every later inbox entry in order. A dropped connection is opened again
// after a growing pause (reset once a connection gets through); each new
// connection starts from the cursor of that moment, so the instance sends
// whatever was missed in between. A connection that stops answering pings is
// treated as dropped.
import type { InboxEntry } from "./types";

export type SocketState = "connecting" | "open" | "waiting" | "stopped";

export interface WebSocketLike {
  readonly readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number; reason?: string }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

export type WebSocketFactory = (url: string) => WebSocketLike;

export interface InboxSocketOptions {
  baseUrl: () => string;
  token: () => string | null;
  // The position to resume from at each (re)connection.
  cursor: () => number;
  onEntry: (entry: InboxEntry) => void;
  onState?: (state: SocketState, retryInMs?: number) => void;
  // The instance closed with 4401: the token or the device is gone.
  onUnauthorized?: () => void;
  create?: WebSocketFactory;
  firstRetryMs?: number;
  maxRetryMs?: number;
  pingEveryMs?: number;
  // How long a ping may go unanswered before the connection counts as dead.
  pongWithinMs?: number;
  random?: () => number;
}

export const CLOSE_UNAUTHORIZED = 4401;

export function socketUrl(base: string): string {
  const url = new URL(base.replace(/\/+$/, "") + "/api/socket");
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  return url.toString();
}

// The pause before retry number `attempt` (0 for the first): doubling from
// `first` up to `max`, with up to a fifth taken off at random so that many
// clients do not come back in step.
export function retryDelay(attempt: number, first: number, max: number, random: () => number): number {
  const plain = Math.min(max, first * 2 ** Math.min(attempt, 30));
  return Math.round(plain * (1 - 0.2 * random()));
}

export class InboxSocket {
  private readonly o: Required<Omit<InboxSocketOptions, "onState" | "onUnauthorized">> &
    Pick<InboxSocketOptions, "onState" | "onUnauthorized">;
  private ws: WebSocketLike | null = null;
  private attempt = 0;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private pingTimer: ReturnType<typeof setInterval> | undefined;
  private pongTimer: ReturnType<typeof setTimeout> | undefined;
  private running = false;
  private ready = false;

  constructor(options: InboxSocketOptions) {
    this.o = {
      create: (url) => new WebSocket(url) as unknown as WebSocketLike,
      firstRetryMs: 500,
      maxRetryMs: 30_000,
      pingEveryMs: 20_000,
      pongWithinMs: 10_000,
      random: Math.random,
      ...options,
    };
  }

  get isOpen(): boolean {
    return this.ready;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.connect();
  }

  stop(): void {
    this.running = false;
    clearTimeout(this.retryTimer);
    this.drop();
    this.o.onState?.("stopped");
  }

  // Skips the pause (the network came back, the user asked).
  reconnectNow(): void {
    if (!this.running || this.ws) return;
    clearTimeout(this.retryTimer);
    this.attempt = 0;
    this.connect();
  }

  private connect(): void {
    const token = this.o.token();
    if (!token) {
      this.running = false;
      this.o.onState?.("stopped");
      return;
    }
    this.o.onState?.("connecting");
    let ws: WebSocketLike;
    try {
      ws = this.o.create(socketUrl(this.o.baseUrl()));
    } catch {
      this.scheduleRetry();
      return;
    }
    this.ws = ws;
    ws.onopen = () => {
      if (this.ws !== ws) return;
      ws.send(JSON.stringify({ type: "auth", token, cursor: this.o.cursor() }));
    };
    ws.onmessage = (ev) => {
      if (this.ws !== ws) return;
      this.heardFrom();
      let frame: { type?: unknown; entry?: InboxEntry };
      try {
        frame = JSON.parse(String(ev.data));
      } catch {
        return;
      }
      if (frame.type === "ready") {
        this.ready = true;
        this.attempt = 0;
        this.startPings(ws);
        this.o.onState?.("open");
      } else if (frame.type === "entry" && frame.entry) {
        this.o.onEntry(frame.entry);
      }
    };
    ws.onerror = () => {
      // onclose follows and decides
    };
    ws.onclose = (ev) => {
      if (this.ws !== ws) return;
      this.drop();
      if (!this.running) return;
      if (ev.code === CLOSE_UNAUTHORIZED) {
        this.running = false;
        this.o.onState?.("stopped");
        this.o.onUnauthorized?.();
        return;
      }
      this.scheduleRetry();
    };
  }

  private scheduleRetry(): void {
    const wait = retryDelay(this.attempt++, this.o.firstRetryMs, this.o.maxRetryMs, this.o.random);
    this.o.onState?.("waiting", wait);
    this.retryTimer = setTimeout(() => {
      if (this.running && !this.ws) this.connect();
    }, wait);
  }

  private startPings(ws: WebSocketLike): void {
    clearInterval(this.pingTimer);
    this.pingTimer = setInterval(() => {
      if (this.ws !== ws) return;
      try {
        ws.send(JSON.stringify({ type: "ping" }));
      } catch {
        return;
      }
      clearTimeout(this.pongTimer);
      this.pongTimer = setTimeout(() => {
        if (this.ws !== ws) return;
        // No answer: the connection is dead even if nobody said so.
        this.drop();
        if (this.running) this.scheduleRetry();
      }, this.o.pongWithinMs);
    }, this.o.pingEveryMs);
  }

  private heardFrom(): void {
    clearTimeout(this.pongTimer);
  }

  private drop(): void {
    clearInterval(this.pingTimer);
    clearTimeout(this.pongTimer);
    const ws = this.ws;
    this.ws = null;
    this.ready = false;
    if (ws) {
      ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
      try {
        ws.close();
      } catch {
        // already closed
      }
    }
  }
}
