// Who is signed in on this page: the bearer token and the user id, as the
// token store loaded them at launch or sign-in set them. Per-account page
// state (caches, pending requests) registers a reset that runs whenever the
// account changes, at sign-in and sign-out.

export interface SignedInSession {
  token: string | null;
  userId: string | null;
}

let session: SignedInSession = { token: null, userId: null };
let generation = 0;
const resets = new Set<() => void>();

export function currentSession(): SignedInSession {
  return session;
}

export function isSignedIn(): boolean {
  return !!session.token && !!session.userId;
}

export function setSession(next: SignedInSession): void {
  session = { ...next };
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
  for (const reset of resets) reset();
}
