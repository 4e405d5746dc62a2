// What the kinds of message that change another message do to the stored
// history: edits and deletions (only from the user who sent the message),
// reactions (anyone in the chat), and read receipts. The same effect arriving
// twice (a copy sent again) changes nothing more.
import type { AccountContext } from "./context";
import type { ChatSummary } from "./chatList";
import { previewOf } from "./preview";
import type { ChatMessage } from "./history";
import { excerpt, type EffectKind } from "./messageKinds";

// The author of an effect: the user MLS authenticated (through the device
// the instance vouched for) and when it was sent.
export interface EffectAuthor {
  from: number;
  at: number;
}

const readMarksKey = (cid: number) => "rr:" + cid;

// Per user of the chat, the instance's id of the newest message they have
// read (ours and theirs).
export type ReadMarks = Record<string, number>;

export function readMarks(ctx: AccountContext, cid: number): Promise<ReadMarks> {
  return ctx.store.read<ReadMarks>(readMarksKey(cid), {});
}

// Applies the effect; false when it was refused or named nothing known here.
export async function applyEffect(ctx: AccountContext, cid: number, kind: EffectKind, by: EffectAuthor): Promise<boolean> {
  const target = (m: ChatMessage) => m.eid === kind.ref && m.st !== "event";
  let refused = false;
  const ownOnly = (change: (m: ChatMessage) => ChatMessage) => (m: ChatMessage) => {
    if (m.from !== by.from || m.del) {
      refused = m.from !== by.from;
      return null;
    }
    return change(m);
  };
  let changed: ChatMessage | null = null;
  switch (kind.kind) {
    case "edit":
      changed = await ctx.history.change(cid, target, ownOnly((m) => ({ ...m, text: kind.body, ed: Math.max(m.ed ?? 0, by.at) })));
      break;
    case "delete":
      // The text and attachments leave storage (and with them the search).
      changed = await ctx.history.change(
        cid,
        target,
        ownOnly((m) => {
          const rest: ChatMessage = { ...m, text: "", del: true };
          delete rest.att;
          delete rest.re;
          delete rest.rx;
          delete rest.ed;
          return rest;
        }),
      );
      break;
    case "reaction":
      changed = await ctx.history.change(cid, target, (m) => {
        if (m.del) return null;
        const rx = { ...(m.rx ?? {}) };
        const users = new Set(rx[kind.emoji] ?? []);
        if (kind.on) users.add(by.from);
        else users.delete(by.from);
        if (users.size > 0) rx[kind.emoji] = [...users];
        else delete rx[kind.emoji];
        const next: ChatMessage = { ...m, rx };
        if (Object.keys(rx).length === 0) delete next.rx;
        return next;
      });
      break;
    case "receipt": {
      const read = await ctx.history.find(cid, target);
      if (!read?.mid) return false;
      const mid = read.mid;
      await ctx.store.update<ReadMarks>(readMarksKey(cid), {}, (marks) => ((marks[by.from] ?? 0) >= mid ? null : { ...marks, [by.from]: mid }));
      ctx.events.emit({ type: "messages", cid });
      return true;
    }
  }
  if (refused) ctx.log("warn", "chat change refused: not the sender's message", { conversation_id: cid, kind: kind.kind });
  if (!changed) return false;
  if (kind.kind === "delete" || kind.kind === "edit") {
    // Replies quote the message: their excerpt follows it (and never keeps deleted text).
    const gone = kind.kind === "delete";
    const x = gone ? "" : excerpt(kind.body);
    await ctx.history.changeEvery(
      cid,
      (m) => m.re?.id === kind.ref && !m.re.del && m.re.from === by.from && m.re.x !== x,
      (m) => ({ ...m, re: { ...(m.re as NonNullable<ChatMessage["re"]>), x, ...(gone ? { del: true as const } : {}) } }),
    );
  }
  if (kind.kind === "edit" || kind.kind === "delete") {
    // The chat list's preview shows the changed text (and never a deleted one).
    const shown = changed;
    const isLast = (c: ChatSummary | undefined) => !!c?.last && c.last.at === shown.at && c.last.from === shown.from;
    if (isLast(await ctx.chats.get(cid))) {
      await ctx.chats.update(cid, (c) => (isLast(c) && c.last ? { ...c, last: { ...c.last, att: undefined, ...previewOf(shown) } } : c));
      ctx.events.emit({ type: "chats" });
    }
  }
  ctx.events.emit({ type: "messages", cid });
  return true;
}
