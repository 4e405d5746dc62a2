// The people one shares a chat with, for completing names when choosing
// people: taken from this device's chat list only. Anyone else is found by
// their exact name on the instance, which offers no listing of its users.
import type { User } from "../api/types";
import type { ChatSummary } from "./chatList";

// Everyone in one's chats but oneself, the most recently active chats' people first.
export function knownPeople(chats: ChatSummary[], me: number): User[] {
  const seen = new Map<number, User>();
  for (const chat of [...chats].sort((a, b) => b.at - a.at)) {
    if (chat.state === "removed") continue;
    for (const m of chat.members) if (m.user_id !== me && !seen.has(m.user_id)) seen.set(m.user_id, m);
  }
  return [...seen.values()];
}

// Names starting with the typed text first, then names holding it; case aside.
export function completePeople(people: User[], typed: string, leaveOut: number[] = [], limit = 6): User[] {
  const text = typed.trim().toLowerCase();
  if (text === "") return [];
  const open = people.filter((p) => !leaveOut.includes(p.user_id));
  const starts = open.filter((p) => p.username.toLowerCase().startsWith(text));
  const holds = open.filter((p) => !p.username.toLowerCase().startsWith(text) && p.username.toLowerCase().includes(text));
  return [...starts, ...holds].slice(0, limit);
}
