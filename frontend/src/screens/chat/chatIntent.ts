// What the chat screen is asked to do next, shared by the parts that ask
// (a message's actions, search results) and the parts that do it (the
// composer, the message list): reply to or edit a message, or show one.
import { useEffect, useState } from "preact/hooks";
import type { ChatMessage } from "../../chat/history";

export type ComposeIntent = { kind: "reply" | "edit"; message: ChatMessage } | null;

const composing = new Map<number, ComposeIntent>();
// The message to bring into view (by its stored id) when the chat's list is drawn.
const revealing = new Map<number, string>();
const listeners = new Set<() => void>();

function changed(): void {
  for (const l of [...listeners]) l();
}

export function setComposeIntent(cid: number, intent: ComposeIntent): void {
  if (intent) composing.set(cid, intent);
  else composing.delete(cid);
  changed();
}

export function requestReveal(cid: number, messageId: string): void {
  revealing.set(cid, messageId);
  changed();
}

// The message to reveal, taken once.
export function takeReveal(cid: number): string | null {
  const id = revealing.get(cid) ?? null;
  revealing.delete(cid);
  return id;
}

function useIntentValue<T>(read: () => T): T {
  const [, setTick] = useState(0);
  useEffect(() => {
    const l = () => setTick((n) => n + 1);
    listeners.add(l);
    return () => void listeners.delete(l);
  }, []);
  return read();
}

export function useComposeIntent(cid: number): ComposeIntent {
  return useIntentValue(() => composing.get(cid) ?? null);
}

// The stored id of a message waiting to be revealed in this chat (not taken).
export function useRevealRequest(cid: number): string | null {
  return useIntentValue(() => revealing.get(cid) ?? null);
}
