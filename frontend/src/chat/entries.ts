// What each inbox entry does on this device. Runs on the account's lane, one
// entry at a time, in the instance's order.
import { isApiError } from "../api/http";
import type { Conversation, InboxEntry } from "../api/types";
import type { NativeProcessIncoming } from "../host/records";
import type { ChatSummary } from "./chatList";
import { localEpoch, requireDevice, type AccountContext } from "./context";
import { decodeEnvelope } from "./envelope";
import type { EntryHandler } from "./inbox";
import { shortDigest, type ChatMessage } from "./history";
import { applyEffect } from "./messageEffects";
import { isEffect, readKind } from "./messageKinds";
import { appendNote, noteAddedMe, noteMembership, noteRemovalAsked, resetNoted, type CommitMaker } from "./notes";
import { mergedKey } from "./commits";
import { previewOf } from "./preview";
import { askToRejoin } from "./rejoin";

export { DELETED_TEXT } from "./preview";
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

// The MLS step of a message taken ahead, with a run of others (prepare()).
interface Prepared {
  gid: string;
  result: Kept<NativeProcessIncoming>;
}

export const REFUSED_SENDER_TEXT = "A message was refused: the instance named another sender than the one who wrote it.";

export class EntryProcessor implements EntryHandler {
  private readonly ctx: AccountContext;
  private readonly hooks: EntryHooks;
  private readonly kept = new Map<number, Kept<unknown>>();
  private readonly prepared = new Map<number, Prepared>();
  // The entries handled in the batch under way: their effects are stored
  // only at its end, so their results are kept until then.
  private batch: number[] | null = null;

  constructor(ctx: AccountContext, hooks: EntryHooks) {
    this.ctx = ctx;
    this.hooks = hooks;
  }

  async handle(entry: InboxEntry): Promise<void> {
    await this.dispatch(entry);
    if (this.batch) this.batch.push(entry.seq);
    else this.kept.delete(entry.seq);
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
        return this.requests(entry);
      case "removed":
        return this.removed(entry);
    }
    return Promise.resolve();
  }

  // The requests changed; a member's removal or leave names who did it.
  private async requests(entry: InboxEntry): Promise<void> {
    if (entry.sender_user_id !== null && (await this.ctx.chats.get(entry.conversation_id))) {
      await noteRemovalAsked(this.ctx, entry.conversation_id, entry.sender_user_id, entry.created_at);
    }
    this.hooks.requestsChanged(entry.conversation_id);
  }

  // Takes the MLS step of the entries' messages ahead, in one host call and
  // in their order, for the entries that will take it as they are handled:
  // messages and commits of chats known here, from the first entry up to
  // one that changes which groups this device has (a Welcome, a removal).
  // The results wait for their entries; whatever goes wrong here leaves
  // each entry to take its own step.
  async prepare(entries: InboxEntry[]): Promise<void> {
    this.batch ??= [];
    const batch = this.ctx.mls.processIncomingBatch;
    if (!batch) return;
    const picked: Array<{ entry: InboxEntry; gid: string }> = [];
    try {
      // Chats not known yet are looked up as their entries come; their
      // messages then go one at a time, in order.
      const alone = new Set<number>();
      for (const entry of entries) {
        if (entry.kind === "welcome" || entry.kind === "removed") break;
        if ((entry.kind !== "application" && entry.kind !== "commit") || entry.message === null) continue;
        if (this.kept.has(entry.seq) || this.prepared.has(entry.seq)) continue;
        const cid = entry.conversation_id;
        const chat = alone.has(cid) ? undefined : await this.ctx.chats.get(cid);
        if (!chat) {
          alone.add(cid);
          continue;
        }
        if (entry.kind === "commit" && chat.state !== "active") continue;
        if (entry.kind === "application" && (await this.storedBefore(entry))) continue;
        picked.push({ entry, gid: chat.gid });
      }
    } catch (error) {
      this.ctx.log("info", "chat messages taken one at a time", { error: String(error) });
      return;
    }
    if (picked.length < 2) return;
    let items: Awaited<ReturnType<typeof batch>>;
    try {
      items = await batch(
        picked.map((p) => p.gid),
        picked.map((p) => p.entry.message as string),
      );
    } catch (error) {
      this.ctx.log("info", "chat messages taken one at a time", { error: String(error) });
      return;
    }
    picked.forEach(({ entry, gid }, i) => {
      const item = items[i];
      if (!item) return;
      const result: Kept<NativeProcessIncoming> = item.ok ? { ok: true, value: item } : { ok: false, error: new Error(item.error) };
      this.prepared.set(entry.seq, { gid, result });
    });
  }

  // The batch ended. The steps taken ahead that no entry used are dropped
  // (asked again, the host gives the same results); the results of the
  // entries handled are dropped once their effects are stored, and kept for
  // the next try when they could not be.
  endBatch(stored: boolean): void {
    this.prepared.clear();
    if (stored) for (const seq of this.batch ?? []) this.kept.delete(seq);
    this.batch = null;
  }

  // Stored before a crash, or the same ciphertext sent again after a lost answer.
  private storedBefore(entry: InboxEntry): Promise<boolean> {
    const digest = shortDigest(entry.message as string);
    return this.ctx.history.findRecent(entry.conversation_id, (m) => (entry.message_id !== null && m.mid === entry.message_id) || m.h === digest);
  }

  // The message's MLS step, once: taken ahead, or now.
  private processed(entry: InboxEntry, gid: string): Promise<Kept<NativeProcessIncoming>> {
    const ahead = this.prepared.get(entry.seq);
    if (ahead) {
      this.prepared.delete(entry.seq);
      if (ahead.gid === gid && !this.kept.has(entry.seq)) this.kept.set(entry.seq, ahead.result);
    }
    return this.once(entry, () => this.ctx.mls.processIncoming(gid, entry.message as string));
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
    // Also after this run took its step: storing it may have failed halfway.
    if (await this.storedBefore(entry)) return;
    const base = {
      id: "m" + (entry.message_id ?? "s" + entry.seq),
      mid: entry.message_id ?? undefined,
      from: entry.sender_user_id ?? 0,
      at: entry.created_at,
      h: digest,
    };
    const gid = chat.gid;
    const result = await this.processed(entry, gid);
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
      last: { ...previewOf(message), at: message.at, from: message.from },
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
    const result = await this.processed(entry, gid);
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
    if (chat && !wasMember && !known?.last) {
      await noteAddedMe(this.ctx, conv, entry.sender_user_id, entry.created_at, entry.seq);
      this.ctx.events.emit({ type: "added", chat });
    }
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

