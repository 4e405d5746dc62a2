// Announcing new messages, being added to a chat, and finished agent runs:
// a desktop notification while the window is in the background, an in-page
// banner otherwise. Both lead to the same route.
import { desktopNotify, desktopWindowFocused, isDesktop } from "../host/desktop";
import { chatOf } from "../routing/openThread";
import { previewsHidden } from "./notificationPrivacy";

export type ChatKind = "local" | "remote";

export type Announcement =
  | {
      kind: "message";
      chatKind: ChatKind;
      chatId: string; // conversation id, or subscription id for remote chats
      chatName?: string;
      senderName?: string;
      text?: string;
      hasAttachment?: boolean;
      undecryptable?: boolean;
      muted?: boolean;
    }
  | { kind: "added"; chatKind: ChatKind; chatId: string; chatName?: string; muted?: boolean }
  | { kind: "agent"; succeeded: boolean };

export interface Notice {
  title: string;
  body: string;
  route: string;
}

export function chatRoute(chatKind: ChatKind, chatId: string, name?: string): string {
  return `/chat/${chatKind}/${encodeURIComponent(chatId)}?name=${encodeURIComponent(name || "New chat")}`;
}

// `hidden`: the person chose notifications that tell neither who nor what.
export function noticeFor(a: Announcement, hidden = false): Notice {
  switch (a.kind) {
    case "message": {
      if (hidden) return { title: "New message", body: "", route: chatRoute(a.chatKind, a.chatId, a.chatName || a.senderName) };
      const body = a.undecryptable
        ? "Message could not be decrypted"
        : a.text
          ? a.text
          : a.hasAttachment
            ? "\u{1F4CE} Media"
            : "";
      return { title: a.senderName || "New message", body, route: chatRoute(a.chatKind, a.chatId, a.chatName || a.senderName) };
    }
    case "added":
      return {
        title: a.chatName && !hidden ? "You were added to " + a.chatName : "You were added to a new chat",
        body: "",
        route: chatRoute(a.chatKind, a.chatId, a.chatName),
      };
    case "agent":
      return { title: "Agent finished", body: a.succeeded ? "Succeeded" : "Failed", route: "/sandbox?tab=agents" };
  }
}

// What the page shows at the moment of the announcement.
export interface ScreenState {
  route: string; // current path and query
  chatListOnScreen: boolean;
}

export type Delivery = "desktop" | "banner" | "none";

export function deliveryFor(a: Announcement, screen: ScreenState, desktop: boolean, focused: boolean): Delivery {
  if (a.kind !== "agent") {
    if (a.muted || screen.chatListOnScreen) return "none";
    const shown = chatOf(screen.route);
    if (focused && shown && shown.kind === a.chatKind && shown.id === a.chatId) return "none";
  }
  return desktop && !focused ? "desktop" : "banner";
}

type BannerListener = (notice: Notice) => void;
const bannerListeners = new Set<BannerListener>();

export function onBanner(listener: BannerListener): () => void {
  bannerListeners.add(listener);
  return () => bannerListeners.delete(listener);
}

// The one routine every announcement goes through. "none" for the chat on
// screen: its caller marks the messages read instead.
export async function announce(a: Announcement, screen: ScreenState): Promise<Delivery> {
  const delivery = deliveryFor(a, screen, isDesktop(), desktopWindowFocused());
  const notice = noticeFor(a, previewsHidden());
  if (delivery === "desktop") await desktopNotify(notice.title, notice.body, notice.route);
  else if (delivery === "banner") for (const listener of [...bannerListeners]) listener(notice);
  return delivery;
}
