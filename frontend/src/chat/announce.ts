// New messages and chats announced through the page's one notification
// routine: a desktop notification while the window is in the background, a
// banner otherwise; nothing for the chat a person is looking at.
import { announce } from "../features/notifications";
import { currentPath, currentRoute } from "../routing/history";
import { chatName } from "./chatList";
import type { ChatEngine } from "./engine";
import { UNDECRYPTABLE_TEXT } from "./entries";
import { chatEngine, onEngineChange } from "./service";

export const CHAT_LIST_PATH = "/home";

function screenState() {
  return { route: currentRoute(), chatListOnScreen: currentPath() === CHAT_LIST_PATH };
}

function follow(engine: ChatEngine): () => void {
  return engine.on((event) => {
    const me = engine.ctx.me.userId;
    if (event.type === "incoming") {
      const { chat, message } = event;
      const sender = chat.members.find((m) => m.user_id === message.from)?.username;
      void announce(
        {
          kind: "message",
          chatKind: "local",
          chatId: String(chat.cid),
          chatName: chatName(chat, me),
          senderName: sender,
          text: message.st === "undecryptable" ? undefined : message.text,
          hasAttachment: (message.att?.length ?? 0) > 0,
          undecryptable: message.st === "undecryptable",
        },
        screenState(),
      );
    } else if (event.type === "added") {
      const chat = event.chat;
      void announce({ kind: "added", chatKind: "local", chatId: String(chat.cid), chatName: chat.title || undefined }, screenState());
    }
  });
}

let stopFollowing: (() => void) | null = null;

function refollow(): void {
  stopFollowing?.();
  const engine = chatEngine();
  stopFollowing = engine ? follow(engine) : null;
}

// Announces what every chat engine of this page reports, from now on.
export function startAnnouncing(): void {
  onEngineChange(refollow);
}

export { UNDECRYPTABLE_TEXT };
