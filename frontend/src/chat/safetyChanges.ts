// Whether each contact's safety number has changed since this person last
// looked: the devices seen for every contact (in any chat's group) and the
// signature key of each are kept, and a device never seen before (a new
// device, signing in again) or a known device with another key (set up
// anew) changes the contact's number. Every chat shared with the contact
// then says so, once per change, and the contact stays marked as changed
// until the person marks the number compared again. Whatever changes a
// contact's devices goes through `safetyChanged`.
import type { Conversation } from "../api/types";
import type { AccountContext } from "./context";
import { appendNote } from "./notes";

const KEY = "sc";

export interface ContactSafety {
  // Every device of the contact seen in a group here.
  devices: string[];
  // When the number last changed (after it was first seen).
  changedAt?: number;
  // The person marked the number as compared (since the last change).
  compared?: boolean;
}

type Contacts = Record<string, ContactSafety>;

export function safetyChangedText(name: string): string {
  return name + "'s safety number changed";
}

const noteId = (userId: number, at: number) => "es" + userId + "-" + at;

// The contact a chat note with this id tells of a safety-number change, or null.
export function safetyNoteUser(id: string): number | null {
  const m = /^es(\d+)-/.exec(id);
  return m ? Number(m[1]) : null;
}

export async function contactSafety(ctx: AccountContext, userId: number): Promise<ContactSafety | null> {
  return (await ctx.store.read<Contacts>(KEY, {}))[userId] ?? null;
}

// The contact's number changed: marked, and told in every chat shared with them.
export async function safetyChanged(ctx: AccountContext, userId: number, at = ctx.now()): Promise<void> {
  await ctx.store.update<Contacts>(KEY, {}, (all) => {
    all[userId] = { ...(all[userId] ?? { devices: [] }), changedAt: at, compared: false };
    return all;
  });
  for (const chat of await ctx.chats.all()) {
    const contact = chat.members.find((m) => m.user_id === userId);
    if (!contact || chat.state === "removed") continue;
    await appendNote(ctx, chat.cid, safetyChangedText(contact.username), at, noteId(userId, at));
  }
  ctx.events.emit({ type: "chats" });
}

// Looks at the devices of a group as the instance lists them: a contact with
// a device not seen before has a new number. The first sight of a contact
// changes nothing.
export async function seeDevices(ctx: AccountContext, conv: Conversation, at = ctx.now()): Promise<void> {
  const byUser = new Map<number, string[]>();
  for (const d of conv.devices) {
    if (d.user_id === ctx.me.userId) continue;
    byUser.set(d.user_id, [...(byUser.get(d.user_id) ?? []), d.device_id]);
  }
  const changed: number[] = [];
  await ctx.store.update<Contacts>(KEY, {}, (all) => {
    let touched = false;
    for (const [userId, devices] of byUser) {
      const known = all[userId];
      const fresh = devices.filter((d) => !known?.devices.includes(d));
      if (fresh.length === 0) continue;
      all[userId] = { ...known, devices: [...(known?.devices ?? []), ...fresh] };
      if (known) changed.push(userId);
      touched = true;
    }
    return touched ? all : null;
  });
  for (const userId of changed) await safetyChanged(ctx, userId, at);
}

// A device seen before came with another signature key.
export async function keyReplaced(ctx: AccountContext, userId: number): Promise<void> {
  await safetyChanged(ctx, userId);
}

// The person compared the number with the contact.
export async function markCompared(ctx: AccountContext, userId: number): Promise<void> {
  await ctx.store.update<Contacts>(KEY, {}, (all) => {
    all[userId] = { ...(all[userId] ?? { devices: [] }), compared: true };
    return all;
  });
  ctx.events.emit({ type: "chats" });
}
