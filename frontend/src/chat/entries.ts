// What each inbox entry does on this device. Runs on the account's lane, one
// entry at a time, in the instance's order.
import { isApiError } from "../api/http";
import type { Conversation, InboxEntry } from "../api/types";
import type { ChatSummary } from "./chatList";
import { localEpoch, requireDevice, type AccountContext } from "./context";
import { decodeEnvelope } from "./envelope";
import type { EntryHandler } from "./inbox";
import { shortDigest, type ChatMessage } from "./history";
import { appendNote, noteMembership, resetNoted, type CommitMaker } from "./notes";
import { askToRejoin } from "./rejoin";

export const UNDECRYPTABLE_TEXT = "Message could not be decrypted";

export interface EntryHooks {
  // A conversation has requests for the next committer (not awaited: it
  // needs the lane, which the entry holds).
  requestsChanged(cid: number): void;
  // True when the chat is on screen in a focused window: its new messages
  // are read at once.
  isChatInView(cid: number): boolean;
  // The device joined a group (a Welcome): held messages may go out.
  joined(cid: number): void;
}

export class EntryProcessor implements EntryHandler {
  private readonly ctx: AccountContext;
  private readonly hooks: EntryHooks;

  constructor(ctx: AccountContext, hooks: EntryHooks) {
    this.ctx = ctx;
    this.hooks = hooks;
  }

  async handle(entry: InboxEntry): Promise<void> {
    switch (entry.kind) {
      case "application":
        return this.application(entry);
      case "commit":
        return this.commit(entry);
      case "welcome":
        return this.welcome(entry);
      case "requests":
        this.hooks.requestsChanged(entry.conversation_id);
        return;
      case "removed":
        return this.removed(entry);
    }
  }

  // The chat as this device knows it, fetched from the instance when new.
  private async chatFor(cid: number): Promise<ChatSummary | null> {
    const known = await this.ctx.chats.get(cid);
    if (known) return known;
    let conv: Conversation;
    try {
      conv = await this.ctx.api.conversation(cid);
    } catch (error) {
      if (isApiError(error, 404) || isApiError(error, 403)) return null;
      throw error;
    }
    const chat = await this.ctx.chats.fromConversation(conv, "joining");
    this.ctx.events.emit({ type: "chats" });
    return chat;
  }

  private async application(entry: InboxEntry): Promise<void> {
    const cid = entry.conversation_id;
    const chat = await this.chatFor(cid);
    if (!chat || entry.message === null) return;
    const digest = shortDigest(entry.message);
    const recent = await this.ctx.history.recent(cid);
    // Stored before a crash, or the same ciphertext sent again after a lost answer.
    if (recent.some((m) => (entry.message_id !== null && m.mid === entry.message_id) || m.h === digest)) return;
    const base = {
      id: "m" + (entry.message_id ?? "s" + entry.seq),
      mid: entry.message_id ?? undefined,
      from: entry.sender_user_id ?? 0,
      at: entry.created_at,
      h: digest,
    };
    let message: ChatMessage;
    try {
      const result = await this.ctx.mls.processIncoming(chat.gid, entry.message);
      if (result.kind !== "application") return;
      const envelope = decodeEnvelope(result.plaintext ?? "");
      message = { ...base, text: envelope.text, st: "received" };
      if (envelope.attachments.length > 0) message.att = envelope.attachments;
    } catch (error) {
      message = { ...base, text: UNDECRYPTABLE_TEXT, st: "undecryptable" };
      this.ctx.log("warn", "chat message could not be decrypted", { conversation_id: cid, seq: entry.seq, error: String(error) });
      // Made in an epoch this device has not reached: it missed a commit.
      const ours = await localEpoch(this.ctx, chat.gid).catch(() => null);
      if (chat.state === "active" && (ours === null || entry.epoch > ours)) await askToRejoin(this.ctx, cid, "message from a later epoch");
    }
    await this.store(chat, message);
  }

  // Stores a received message and updates the chat's summary.
  private async store(chat: ChatSummary, message: ChatMessage): Promise<void> {
    const cid = chat.cid;
    await this.ctx.history.append(cid, message);
    const inView = this.hooks.isChatInView(cid);
    const mine = message.from === this.ctx.me.userId;
    const updated = await this.ctx.chats.update(cid, (c) => ({
      ...c,
      unread: inView || mine ? c.unread : c.unread + 1,
      last: { text: previewText(message), at: message.at, from: message.from },
      at: Math.max(c.at, message.at),
    }));
    this.ctx.events.emit({ type: "messages", cid });
    this.ctx.events.emit({ type: "chats" });
    if (updated && !mine) this.ctx.events.emit({ type: "incoming", chat: updated, message });
  }

  private async commit(entry: InboxEntry): Promise<void> {
    const cid = entry.conversation_id;
    const chat = await this.chatFor(cid);
    if (!chat || entry.message === null || chat.state !== "active") return;
    try {
      await this.ctx.mls.processIncoming(chat.gid, entry.message);
    } catch (error) {
      const ours = await localEpoch(this.ctx, chat.gid).catch(() => null);
      // A commit of an epoch already passed changes nothing here.
      if (ours !== null && entry.epoch < ours) return;
      this.ctx.log("warn", "chat commit could not be processed", { conversation_id: cid, seq: entry.seq, error: String(error) });
      await askToRejoin(this.ctx, cid, "commit could not be processed");
      return;
    }
    await this.refreshMembers(chat, { userId: entry.sender_user_id, messageId: entry.message_id, at: entry.created_at });
  }

  // Membership changed: the instance has the new list; changes are noted in the chat.
  private async refreshMembers(chat: ChatSummary, by: CommitMaker): Promise<void> {
    let conv: Conversation;
    try {
      conv = await this.ctx.api.conversation(chat.cid);
    } catch (error) {
      if (isApiError(error)) return;
      throw error;
    }
    await noteMembership(this.ctx, conv, by);
    await this.ctx.chats.fromConversation(conv);
    this.ctx.events.emit({ type: "chats" });
  }

  // A line in the chat about the chat itself.
  event(cid: number, text: string): Promise<void> {
    return appendNote(this.ctx, cid, text);
  }

  private async welcome(entry: InboxEntry): Promise<void> {
    const cid = entry.conversation_id;
    if (entry.message === null) return;
    let conv: Conversation;
    try {
      conv = await this.ctx.api.conversation(cid);
    } catch (error) {
      // No longer a member (removed again before this was read).
      if (isApiError(error, 404) || isApiError(error, 403)) return;
      throw error;
    }
    const known = await this.ctx.chats.get(cid);
    const gid = known?.gid ?? conv.group_id;
    const ours = await localEpoch(this.ctx, gid);
    if (ours !== null) {
      // Already joined at this epoch or later: a copy of a Welcome handled before.
      if (known?.state === "active" && ours >= entry.epoch) return;
      // The stale state of a group this device is brought back into.
      await this.ctx.mls.deleteGroup(gid);
    }
    const device = requireDevice(this.ctx);
    let joined;
    try {
      joined = await this.ctx.mls.joinGroup(entry.message, device.signaturePublicKey);
    } catch (error) {
      this.ctx.log("warn", "chat welcome could not be joined", { conversation_id: cid, error: String(error) });
      return;
    }
    const wasMember = known !== undefined && known.state !== "joining";
    const chat = await this.ctx.chats.update(
      cid,
      (c) => ({ ...c, gid: joined.groupId, state: "active", at: Math.max(c.at, entry.created_at) }),
      () => ({
        cid,
        gid: joined.groupId,
        title: conv.title,
        members: conv.members,
        createdBy: conv.created_by,
        state: "active",
        unread: 0,
        at: entry.created_at,
      }),
    );
    await this.ctx.chats.fromConversation(conv, "active");
    await resetNoted(this.ctx, conv);
    this.ctx.events.emit({ type: "chats" });
    if (chat && !wasMember && !known?.last) this.ctx.events.emit({ type: "added", chat });
    this.hooks.joined(cid);
  }

  private async removed(entry: InboxEntry): Promise<void> {
    const cid = entry.conversation_id;
    const chat = await this.ctx.chats.get(cid);
    if (!chat) return;
    if (chat.state !== "removed") {
      await this.ctx.mls.deleteGroup(chat.gid).catch(() => false);
      await this.ctx.chats.update(cid, (c) => ({ ...c, state: "removed" }));
      await this.event(cid, "You are no longer in this chat");
      this.ctx.events.emit({ type: "chats" });
    }
  }
}

export function previewText(message: Pick<ChatMessage, "text" | "att" | "st">): string {
  if (message.text) return message.text;
  if (message.att?.length) return "\u{1F4CE} Media";
  return "";
}
