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

export class Emitter {
  private readonly listeners = new Set<ChatListener>();

  on(listener: ChatListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  emit(event: ChatEvent): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(event);
      } catch (error) {
        console.warn("[chat] listener failed", error);
      }
    }
  }
}
