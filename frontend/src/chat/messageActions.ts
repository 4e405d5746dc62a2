// What a person does to messages besides writing them: replying, editing
// and deleting their own, reacting, and telling the others how far they
// have read. Each goes out through the outbox as a message of its own kind
// (messageKinds.ts); edits, deletions and reactions show here at once.
import type { AccountContext } from "./context";
import type { AttachmentRecord } from "./envelope";
import type { ChatMessage } from "./history";
import { applyEffect, readMarks, type ReadMarks } from "./messageEffects";
import { isReactionEmoji, type MessageKind } from "./messageKinds";
import type { Outbox } from "./outbox";

const RECEIPTS_SETTING = "set:receipts";
const lastReceiptKey = (cid: number) => "rs:" + cid;

export class MessageActions {
  private readonly ctx: AccountContext;
  private readonly outbox: Outbox;

  constructor(ctx: AccountContext, outbox: Outbox) {
    this.ctx = ctx;
    this.outbox = outbox;
  }

  private async queue(cid: number, text: string, att: AttachmentRecord[], kind?: MessageKind, replaces?: Parameters<Outbox["add"]>[4]): Promise<void> {
    await this.outbox.add(cid, text, att, kind, replaces);
    void this.outbox.flush();
  }

  async send(cid: number, text: string, attachments: AttachmentRecord[] = [], replyTo?: ChatMessage): Promise<void> {
    if (text.trim() === "" && attachments.length === 0) return;
    let kind: MessageKind | undefined;
    if (replyTo?.eid && !replyTo.del) {
      const member = (await this.ctx.chats.get(cid))?.members.find((m) => m.user_id === replyTo.from);
      const name = replyTo.from === this.ctx.me.userId ? this.ctx.me.username : (member?.username ?? "");
      kind = { kind: "reply", ref: replyTo.eid, body: text, quote: { from: replyTo.from, name, text: replyTo.text || (replyTo.att?.length ? "📎 Media" : "") } };
    }
    await this.queue(cid, text, attachments, kind);
  }

  // Only one's own messages, and only those others can name (with an envelope id).
  canChange(message: ChatMessage): boolean {
    // (Sent from this device, or received from another of one's own.)
    return message.from === this.ctx.me.userId && !!message.eid && !message.del && (message.st === "sent" || message.st === "received");
  }

  async edit(cid: number, message: ChatMessage, text: string): Promise<void> {
    if (!this.canChange(message) || text.trim() === "" || text === message.text) return;
    const kind = { kind: "edit", ref: message.eid as string, body: text } as const;
    await applyEffect(this.ctx, cid, kind, { from: this.ctx.me.userId, at: this.ctx.now() });
    await this.queue(cid, text, [], kind);
  }

  async remove(cid: number, message: ChatMessage): Promise<void> {
    if (!this.canChange(message)) return;
    const kind = { kind: "delete", ref: message.eid as string } as const;
    await applyEffect(this.ctx, cid, kind, { from: this.ctx.me.userId, at: this.ctx.now() });
    await this.queue(cid, "", [], kind);
  }

  // Adds one's own reaction, or takes it back when it is there.
  async react(cid: number, message: ChatMessage, emoji: string): Promise<void> {
    if (!message.eid || message.del || message.st === "event" || !isReactionEmoji(emoji)) return;
    const on = !(message.rx?.[emoji] ?? []).includes(this.ctx.me.userId);
    const kind = { kind: "reaction", ref: message.eid, emoji, on } as const;
    await applyEffect(this.ctx, cid, kind, { from: this.ctx.me.userId, at: this.ctx.now() });
    await this.queue(cid, message.text, [], kind);
  }

  async receiptsOn(): Promise<boolean> {
    return this.ctx.store.read<boolean>(RECEIPTS_SETTING, true);
  }

  async setReceiptsOn(on: boolean): Promise<void> {
    await this.ctx.store.write(RECEIPTS_SETTING, on);
  }

  // The person has read the chat: one "read up to" the newest message of
  // the others, unless that one was told already; a receipt still waiting
  // to go out gives way to it.
  async read(cid: number): Promise<void> {
    if (!(await this.receiptsOn())) return;
    const newest = await this.ctx.history.find(cid, (m) => m.st === "received" && !!m.eid && m.from !== this.ctx.me.userId);
    if (!newest?.eid || !newest.mid) return;
    const told = await this.ctx.store.read<number>(lastReceiptKey(cid), 0);
    if (told >= newest.mid) return;
    await this.ctx.store.write(lastReceiptKey(cid), newest.mid);
    await this.queue(cid, "", [], { kind: "receipt", ref: newest.eid }, (i) => i.k?.kind === "receipt");
  }

  marks(cid: number): Promise<ReadMarks> {
    return readMarks(this.ctx, cid);
  }
}

// How far the others have read one's own message: "read" when every other
// member has read it, "sent" otherwise.
export function deliveryState(message: ChatMessage, marks: ReadMarks, others: number[]): "sent" | "read" {
  const readers = readersOf(message, marks, others);
  return others.length > 0 && readers === others.length ? "read" : "sent";
}

// How many of the others have read one's own message.
export function readersOf(message: ChatMessage, marks: ReadMarks, others: number[]): number {
  if (message.st !== "sent" || !message.mid) return 0;
  return others.filter((u) => (marks[u] ?? 0) >= (message.mid as number)).length;
}

// The line under one's own message: "✓ Sent", "✓✓ Read", or in a group
// read by some, "✓ Read by 1 of 3".
export function deliveryLine(message: ChatMessage, marks: ReadMarks, others: number[]): string {
  const readers = readersOf(message, marks, others);
  if (others.length > 0 && readers === others.length) return "✓✓ Read";
  return readers > 0 ? `✓ Read by ${readers} of ${others.length}` : "✓ Sent";
}
