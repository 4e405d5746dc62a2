// Lines in a chat about the chat itself: who came and went. Each device
// keeps, with the chat, the members it has already told of (`noted`), apart
// from the member list that every look at the instance refreshes. Whenever a
// commit lands here (one read from the inbox, or one this device posted) the
// difference between the two is told, at that place in the history, and
// `noted` moves on, so each change is told once. A person who asks for a
// change is told at once and `noted` follows, so the commit that carries it
// out tells nothing more.
//
// An addition is told as made by the user whose device made the commit. A
// removal is carried out by another member's commit just as a leave is, so
// who asked is learnt from the instance's word when the member went (the
// requests entry names who removed them, or themselves for a leave), kept
// until the commit: "alice removed carol", "carol left the chat", or, where
// that word is missing or unclear, "carol is no longer in the chat". A person
// who is added is told by whom (the maker of the commit that brought the
// Welcome).
// The member list is the instance's view when the commit is read, so a
// device that reads a commit late, after later changes, tells the net change.
import type { Conversation, User } from "../api/types";
import type { AccountContext } from "./context";
import type { ChatMessage } from "./history";
import { seeDevices } from "./safetyChanges";

// Appends one note to the chat's history.
export async function appendNote(ctx: AccountContext, cid: number, text: string, at = ctx.now(), id?: string): Promise<void> {
  const message: ChatMessage = { id: id ?? "e" + at + "-" + Math.floor(Math.random() * 1e6), from: 0, at, text, st: "event" };
  await ctx.history.append(cid, message);
  ctx.events.emit({ type: "messages", cid });
}

// The commit after which membership is looked at.
export interface CommitMaker {
  // The user whose device made it; null for this device's own commits,
  // which carry out whatever was asked, by anyone.
  userId: number | null;
  // The instance's id of the commit, the same on every device.
  messageId: number | null;
  at: number;
}

function names(users: User[]): string {
  return users.map((u) => u.username).join(", ");
}

// Tells what changed in the membership since the last note, after a commit
// by `by`. The conversation is the instance's view taken after the commit.
export async function noteMembership(ctx: AccountContext, conv: Conversation, by: CommitMaker): Promise<void> {
  const cid = conv.conversation_id;
  const chat = await ctx.chats.get(cid);
  if (!chat) return;
  const noted = chat.noted ?? chat.members;
  const before = new Set(noted.map((m) => m.user_id));
  const after = new Set(conv.members.map((m) => m.user_id));
  const came = conv.members.filter((m) => !before.has(m.user_id));
  const went = noted.filter((m) => !after.has(m.user_id));
  await ctx.chats.update(cid, (c) => ({ ...c, members: conv.members, noted: conv.members }));
  await seeDevices(ctx, conv, by.at);
  if (came.length === 0 && went.length === 0) return;
  const maker = by.userId === null ? undefined : [...noted, ...conv.members].find((m) => m.user_id === by.userId);
  const id = (n: number) => (by.messageId === null ? undefined : "ec" + by.messageId + "-" + n);
  if (came.length > 0) {
    const adder = maker && !came.some((m) => m.user_id === maker.user_id) ? (maker.user_id === ctx.me.userId ? "You" : maker.username) : null;
    const text = adder ? adder + " added " + names(came) : names(came) + " joined the chat";
    await appendNote(ctx, cid, text, by.at, id(0));
  }
  if (went.length > 0) {
    const asked = await ctx.store.read<RemovalAsked[]>(askedKey(cid), []);
    const known = [...noted, ...conv.members];
    let n = 1;
    for (const [text, users] of wentNotes(ctx, went, asked, known)) {
      await appendNote(ctx, cid, text(names(users)), by.at, by.messageId === null ? undefined : "ec" + by.messageId + "-" + n);
      n++;
    }
    await ctx.store.remove(askedKey(cid));
  }
}

// Who asked for members to go, as the instance told it, until the commit.
interface RemovalAsked {
  by: number;
  at: number;
}

const askedKey = (cid: number) => "rh:" + cid;

// The instance told that a member was removed, or left: `by` did it.
export async function noteRemovalAsked(ctx: AccountContext, cid: number, by: number, at: number): Promise<void> {
  await ctx.store.update<RemovalAsked[]>(askedKey(cid), [], (list) => (list.some((a) => a.by === by) ? null : [...list, { by, at }]));
}

// The notes for the members who went: who left, who was removed by whom.
function wentNotes(ctx: AccountContext, went: User[], asked: RemovalAsked[], known: User[]): Array<[(who: string) => string, User[]]> {
  const askers = new Set(asked.map((a) => a.by));
  const left = went.filter((u) => askers.has(u.user_id));
  const others = [...askers].filter((id) => !went.some((u) => u.user_id === id));
  const removed = went.filter((u) => !askers.has(u.user_id));
  const remover = others.length === 1 ? others[0] : null;
  const name = remover === null ? undefined : remover === ctx.me.userId ? "You" : known.find((m) => m.user_id === remover)?.username;
  const out: Array<[(who: string) => string, User[]]> = [];
  if (left.length > 0) out.push([(who) => who + " left the chat", left]);
  if (removed.length > 0) {
    if (name) out.push([(who) => name + " removed " + who, removed]);
    else out.push([(who) => who + (removed.length > 1 ? " are" : " is") + " no longer in the chat", removed]);
  }
  return out;
}

// This device was just added: by whom, when the maker of the Welcome's
// commit is known.
export async function noteAddedMe(ctx: AccountContext, conv: Conversation, byUserId: number | null, at: number, seq: number): Promise<void> {
  const adder = byUserId === null || byUserId === ctx.me.userId ? undefined : conv.members.find((m) => m.user_id === byUserId);
  await appendNote(ctx, conv.conversation_id, adder ? adder.username + " added you" : "You were added to this chat", at, "ew" + seq);
}

// This person asked for a change: it is told now, not again at its commit.
export async function noteOwnChange(ctx: AccountContext, cid: number, text: string, added: User[], removed: User[]): Promise<void> {
  const gone = new Set(removed.map((u) => u.user_id));
  await ctx.chats.update(cid, (c) => {
    const noted = (c.noted ?? c.members).filter((m) => !gone.has(m.user_id));
    for (const u of added) if (!noted.some((m) => m.user_id === u.user_id)) noted.push(u);
    return { ...c, noted };
  });
  await appendNote(ctx, cid, text);
}

// Starts the told membership afresh (a chat just joined: what happened
// before this device was in it is not told).
export async function resetNoted(ctx: AccountContext, conv: Conversation): Promise<void> {
  await ctx.chats.update(conv.conversation_id, (c) => ({ ...c, noted: conv.members }));
  await seeDevices(ctx, conv);
}
