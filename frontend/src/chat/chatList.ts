// What this device knows of each chat: the instance's conversation (title,
// members, group id) plus local state (last message, unread count, whether
// this device is in the group or waiting to be brought back). Kept under one
// key ("chats"), newest activity first.
import type { Conversation, User } from "../api/types";
import type { JsonStore } from "./jsonStore";

export type ChatState =
  // in the group and in step
  | "active"
  // waiting for a Welcome (just invited, or asked to be brought back)
  | "joining"
  // no longer a member
  | "removed";

export interface ChatSummary {
  cid: number;
  gid: string;
  title: string;
  members: User[];
  // The members this device has told of in the chat (see notes.ts).
  noted?: User[];
  createdBy: number;
  state: ChatState;
  unread: number;
  // `att`: the text names what the message carries.
  last?: { text: string; att?: boolean; at: number; from: number };
  // Time of the newest activity, for ordering.
  at: number;
  // The chat has had more than two people at some time: messages are shown
  // with their senders' names for good.
  group?: boolean;
  // People who were in the chat and are no longer, for their messages' names.
  former?: User[];
  // Users with a device this device could not add (its key package was refused).
  notAdded?: number[];
}

const KEY = "chats";

export class ChatList {
  private readonly store: JsonStore;
  private chats: ChatSummary[] | null = null;

  constructor(store: JsonStore) {
    this.store = store;
  }

  async all(): Promise<ChatSummary[]> {
    if (this.chats === null) {
      const stored = await this.store.read<ChatSummary[]>(KEY, []);
      this.chats ??= stored;
    }
    return this.chats;
  }

  // The next read starts from what is stored.
  forget(): void {
    this.chats = null;
  }

  async get(cid: number): Promise<ChatSummary | undefined> {
    return (await this.all()).find((c) => c.cid === cid);
  }

  // The change is made to the newest list in memory at once, so changes
  // made side by side all stay; the store writes them in the same order.
  private async save(change: (all: ChatSummary[]) => ChatSummary[]): Promise<void> {
    await this.all();
    const before = this.chats as ChatSummary[];
    const next = change(before);
    if (next === before) return;
    next.sort((a, b) => b.at - a.at || b.cid - a.cid);
    this.chats = next;
    try {
      await this.store.write(KEY, next);
    } catch (error) {
      // Memory holds no more than storage: the next read starts from what was stored.
      this.chats = null;
      throw error;
    }
  }

  // Changes one chat (creating it from `base` when unknown); the changed copy.
  async update(cid: number, change: (chat: ChatSummary) => ChatSummary, base?: () => ChatSummary): Promise<ChatSummary | undefined> {
    await this.all();
    let next: ChatSummary | undefined;
    await this.save((all) => {
      const at = all.findIndex((c) => c.cid === cid);
      if (at < 0 && !base) return all;
      next = change(at < 0 ? (base as () => ChatSummary)() : { ...all[at] });
      const list = all.slice();
      if (at < 0) list.push(next);
      else list[at] = next;
      return list;
    });
    return next;
  }

  // Takes the instance's view of a conversation into the summary.
  async fromConversation(conv: Conversation, state?: ChatState): Promise<ChatSummary> {
    const chat = await this.update(
      conv.conversation_id,
      (c) => ({
        ...c,
        title: conv.title,
        members: conv.members,
        createdBy: conv.created_by,
        gid: c.gid && c.state === "active" ? c.gid : conv.group_id,
        state: state ?? c.state,
        group: c.group || conv.members.length > 2 || undefined,
        former: formerMembers(c, conv.members),
      }),
      () => ({
        cid: conv.conversation_id,
        gid: conv.group_id,
        title: conv.title,
        members: conv.members,
        noted: conv.members,
        createdBy: conv.created_by,
        state: state ?? "joining",
        group: conv.members.length > 2 || undefined,
        unread: 0,
        at: conv.created_at,
      }),
    );
    return chat as ChatSummary;
  }

  async remove(cid: number): Promise<void> {
    await this.save((all) => all.filter((c) => c.cid !== cid));
  }
}

function formerMembers(chat: ChatSummary, now: User[]): User[] | undefined {
  const current = new Set(now.map((m) => m.user_id));
  const gone = [...(chat.former ?? []), ...chat.members].filter((m) => !current.has(m.user_id));
  const unique = [...new Map(gone.map((m) => [m.user_id, m])).values()];
  return unique.length > 0 ? unique : undefined;
}

// The name a chat is shown under: its title, else the other members' names.
export function chatName(chat: Pick<ChatSummary, "title" | "members">, myUserId: number): string {
  if (chat.title) return chat.title;
  const others = chat.members.filter((m) => m.user_id !== myUserId).map((m) => m.username);
  if (others.length === 0) return "Only you";
  if (others.length <= 3) return others.join(", ");
  return others.slice(0, 3).join(", ") + " and " + (others.length - 3) + " more";
}
