// What each inbox entry does on this device. Runs on the account's lane, one
// entry at a time, in the instance's order.
import { isApiError } from "../api/http";
import type { Conversation, InboxEntry } from "../api/types";
import type { ChatSummary } from "./chatList";
import { localEpoch, requireDevice, type AccountContext } from "./context";
import { decodeEnvelope } from "./envelope";
import type { EntryHandler } from "./inbox";
import { shortDigest, type ChatMessage } from "./history";
import { applyEffect } from "./messageEffects";
import { isEffect, readKind } from "./messageKinds";
import { appendNote, noteMembership, resetNoted, type CommitMaker } from "./notes";
import { mergedKey } from "./commits";
import { askToRejoin } from "./rejoin";

export const DELETED_TEXT = "Message deleted";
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

// The result of an entry's MLS step, kept until the entry is done with:
// the step cannot be taken twice (its keys are used up), so a retry goes on
// from here. The host keeps the same result for an entry seen again after a
// restart.
type Kept<T> = { ok: true; value: T } | { ok: false; error: unknown };

export const REFUSED_SENDER_TEXT = "A message was refused: the instance named another sender than the one who wrote it.";

export class EntryProcessor implements EntryHandler {
  private readonly ctx: AccountContext;
  private readonly hooks: EntryHooks;
  private readonly kept = new Map<number, Kept<unknown>>();

  constructor(ctx: AccountContext, hooks: EntryHooks) {
    this.ctx = ctx;
    this.hooks = hooks;
  }

  async handle(entry: InboxEntry): Promise<void> {
    await this.dispatch(entry);
    this.kept.delete(entry.seq);
  }

  private dispatch(entry: InboxEntry): Promise<void> {
    switch (entry.kind) {
      case "application":
        return this.application(entry);
      case "commit":
        return this.commit(entry);
      case "welcome":
        return this.welcome(entry);
      case "requests":
        this.hooks.requestsChanged(entry.conversation_id);
        return Promise.resolve();
      case "removed":
        return this.removed(entry);
    }
    return Promise.resolve();
  }

  async refused(entry: InboxEntry, reason: string): Promise<void> {
    this.kept.delete(entry.seq);
    if (await this.ctx.chats.get(entry.conversation_id)) {
      await appendNote(this.ctx, entry.conversation_id, "An update of this chat could not be read: " + reason, entry.created_at, "ex" + entry.seq);
    }
  }

  // Takes the entry's MLS step once.
  private async once<T>(entry: InboxEntry, step: () => Promise<T>): Promise<Kept<T>> {
    let kept = this.kept.get(entry.seq) as Kept<T> | undefined;
    if (!kept) {
      try {
        kept = { ok: true, value: await step() };
      } catch (error) {
        kept = { ok: false, error };
      }
      this.kept.set(entry.seq, kept);
    }
    return kept;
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
    // Stored before a crash, or the same ciphertext sent again after a lost answer.
    if (!this.kept.has(entry.seq) && (await this.ctx.history.findRecent(cid, (m) => (entry.message_id !== null && m.mid === entry.message_id) || m.h === digest))) return;
    const base = {
      id: "m" + (entry.message_id ?? "s" + entry.seq),
      mid: entry.message_id ?? undefined,
      from: entry.sender_user_id ?? 0,
      at: entry.created_at,
      h: digest,
    };
    const gid = chat.gid;
    const result = await this.once(entry, () => this.ctx.mls.processIncoming(gid, entry.message as string));
    let message: ChatMessage;
    if (result.ok) {
      const { kind, plaintext, sender } = result.value;
      if (kind !== "application") return;
      // MLS tells who wrote it; the instance's word for it must agree.
      if (sender !== undefined && sender !== entry.sender_device_id) {
        this.ctx.log("error", "chat message refused: sender differs", { conversation_id: cid, seq: entry.seq, instance: entry.sender_device_id, mls: sender });
        await appendNote(this.ctx, cid, REFUSED_SENDER_TEXT, entry.created_at, "er" + entry.seq);
        return;
      }
      const envelope = decodeEnvelope(plaintext ?? "");
      const dev = sender ?? entry.sender_device_id ?? undefined;
      // The same message sent again (encrypted anew after the group moved on).
      if (envelope.id !== "" && (await this.ctx.history.findRecent(cid, (m) => m.eid === envelope.id && m.dev === dev))) return;
      const made = readKind(envelope);
      if (isEffect(made)) {
        await applyEffect(this.ctx, cid, made, { from: base.from, at: base.at });
        return;
      }
      message = { ...base, text: made.kind === "reply" ? made.body : envelope.text, st: "received" };
      if (made.kind === "reply") message.re = { id: made.ref, from: made.quote.from, name: made.quote.name, x: made.quote.text };
      if (envelope.attachments.length > 0) message.att = envelope.attachments;
      if (envelope.id !== "") message.eid = envelope.id;
      if (dev) message.dev = dev;
    } else {
      message = { ...base, text: UNDECRYPTABLE_TEXT, st: "undecryptable" };
      this.ctx.log("warn", "chat message could not be decrypted", { conversation_id: cid, seq: entry.seq, error: String(result.error) });
      // Made in an epoch this device has not reached: it missed a commit.
      const ours = await localEpoch(this.ctx, gid).catch(() => null);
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
    if (!chat || entry.message === null || (chat.state !== "active" && !this.kept.has(entry.seq))) return;
    const gid = chat.gid;
    const result = await this.once(entry, () => this.ctx.mls.processIncoming(gid, entry.message as string));
    if (!result.ok) {
      const ours = await localEpoch(this.ctx, gid).catch(() => null);
      if (ours !== null && entry.epoch < ours) {
        // A commit of an epoch already passed changes nothing here, unless
        // this device moved past that epoch with a commit of its own the
        // instance never took: this one was taken instead.
        if ((await this.ctx.store.read<number | null>(mergedKey(cid), null)) !== entry.epoch) return;
        await this.ctx.store.remove(mergedKey(cid));
        await askToRejoin(this.ctx, cid, "own commit of epoch " + entry.epoch + " was not taken");
        return;
      }
      this.ctx.log("warn", "chat commit could not be processed", { conversation_id: cid, seq: entry.seq, error: String(result.error) });
      await askToRejoin(this.ctx, cid, "commit could not be processed");
      return;
    }
    // The maker as MLS tells it; a commit whose sender the instance names
    // otherwise is told without a maker.
    const sender = result.value.sender;
    const trusted = sender === undefined || sender === entry.sender_device_id;
    await this.refreshMembers(chat, { userId: trusted ? entry.sender_user_id : null, messageId: entry.message_id, at: entry.created_at });
  }

  // Membership changed: the instance has the new list; changes are noted in the chat.
  private async refreshMembers(chat: ChatSummary, by: CommitMaker): Promise<void> {
    let conv: Conversation;
    try {
      conv = await this.ctx.api.conversation(chat.cid);
    } catch (error) {
      if (isApiError(error, 404) || isApiError(error, 403)) return;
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
    const device = requireDevice(this.ctx);
    let already = false;
    const joined = await this.once(entry, async () => {
      const ours = await localEpoch(this.ctx, gid);
      if (ours !== null) {
        // Already joined at this epoch or later: a copy of a Welcome handled
        // before, or this one, joined before its result was stored.
        if ((known?.state === "active" && ours >= entry.epoch) || ours === entry.epoch) {
          already = known?.state === "active";
          return { groupId: gid, epoch: ours, leafSignaturePublicKey: device.signaturePublicKey };
        }
        // The stale state of a group this device is brought back into.
        await this.ctx.mls.deleteGroup(gid);
      }
      return this.ctx.mls.joinGroup(entry.message as string, device.signaturePublicKey);
    });
    if (already) return;
    if (!joined.ok) {
      this.ctx.log("warn", "chat welcome could not be joined", { conversation_id: cid, error: String(joined.error) });
      // The instance counts this device in the group: it has to be brought back.
      if (conv.in_group) await askToRejoin(this.ctx, cid, "welcome could not be joined");
      return;
    }
    const groupId = joined.value.groupId;
    const wasMember = known !== undefined && known.state !== "joining";
    const chat = await this.ctx.chats.update(
      cid,
      (c) => ({ ...c, gid: groupId, state: "active", at: Math.max(c.at, entry.created_at) }),
      () => ({
        cid,
        gid: groupId,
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

export function previewText(message: Pick<ChatMessage, "text" | "att" | "st" | "del">): string {
  if (message.del) return DELETED_TEXT;
  if (message.text) return message.text;
  if (message.att?.length) return "\u{1F4CE} Media";
  return "";
}
