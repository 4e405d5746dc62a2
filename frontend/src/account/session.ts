// Who is signed in on this page: the bearer token and the user id, as the
// token store loaded them at launch or sign-in set them, and the account
// captured with them (its instance, namespace and storage). Per-account page
// state (caches, pending requests) registers a reset that runs whenever the
// account changes, at sign-in and sign-out.
import { currentInstanceUrl, lockInstanceWhile } from "../host/instance";
import { SignedInAccount } from "./signedInAccount";

export interface SignedInSession {
  token: string | null;
  userId: string | null;
}

let session: SignedInSession = { token: null, userId: null };
let account: SignedInAccount | null = null;
let generation = 0;
const resets = new Set<() => void>();

export function currentSession(): SignedInSession {
  return session;
}

export function isSignedIn(): boolean {
  return !!session.token && !!session.userId;
}

// The signed-in account, or null.
export function currentAccount(): SignedInAccount | null {
  return account;
}

// A new session ends the account of the previous one; the new account is
// bound to the instance that is current now.
export function setSession(next: SignedInSession): void {
  session = { ...next };
  account?.end();
  account = next.token && next.userId ? new SignedInAccount(currentInstanceUrl(), next.userId, next.token) : null;
}

// A number that changes at every reset: work begun under an older number
// must not store its result.
export function accountGeneration(): number {
  return generation;
}

export function onAccountReset(reset: () => void): () => void {
  resets.add(reset);
  return () => resets.delete(reset);
}

export function resetAccountState(): void {
  generation++;
  account?.end();
  for (const reset of resets) reset();
}

export const INSTANCE_LOCKED = "Sign out before choosing another instance.";
lockInstanceWhile(() => (account ? INSTANCE_LOCKED : null));
