// Changes the screens follow: the chat list, one chat's messages, the
// connection, and announcements of new messages and chats.
import type { ChatMessage } from "./history";
import type { ChatSummary } from "./chatList";

export type Connection = "connecting" | "online" | "offline";

export type ChatEvent =
  | { type: "chats" }
  | { type: "messages"; cid: number }
  | { type: "connection"; state: Connection; retryInMs?: number }
  | { type: "incoming"; chat: ChatSummary; message: ChatMessage }
  | { type: "added"; chat: ChatSummary }
  | { type: "signedOut" };

export type ChatListener = (event: ChatEvent) => void;

// What a run of changes tells the screens, kept back while it is held.
type Held = Exclude<ChatEvent["type"], "connection" | "signedOut">;
const HELD: ReadonlySet<ChatEvent["type"]> = new Set<Held>(["chats", "messages", "incoming", "added"]);

export class Emitter {
  private readonly listeners = new Set<ChatListener>();
  private held: ChatEvent[] | null = null;

  on(listener: ChatListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Keeps the events about chats and messages until release(): the screens
  // then hear of a run of stored changes once, when it is stored.
  hold(): void {
    this.held ??= [];
  }

  // Sends the held events (each "chats" and each chat's "messages" once),
  // or drops them when what they told of was not stored.
  release(send: boolean): void {
    const held = this.held ?? [];
    this.held = null;
    if (!send) return;
    const seen = new Set<string>();
    for (const event of held) {
      const key = event.type === "chats" ? "chats" : event.type === "messages" ? "m" + event.cid : null;
      if (key !== null) {
        if (seen.has(key)) continue;
        seen.add(key);
      }
      this.emit(event);
    }
  }

  emit(event: ChatEvent): void {
    if (this.held && HELD.has(event.type)) {
      this.held.push(event);
      return;
    }
    for (const listener of [...this.listeners]) {
      try {
        listener(event);
      } catch (error) {
        console.warn("[chat] listener failed", error);
      }
    }
  }
}
