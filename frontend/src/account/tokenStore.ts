// The sign-in token. On the desktop it lives only in the OS secret store
// (the host also reads it from there for media requests); in a plain
// browser, in the browser's storage. The user id is not secret and stays in
// the browser's storage either way.
import { desktopSecretDelete, desktopSecretGet, desktopSecretSet, isDesktop } from "../host/desktop";
import { browserStorage } from "../platform/browserStorage";
import { setSession, type SignedInSession } from "./session";

export const TOKEN_KEY = "auth_token";
export const USER_ID_KEY = "auth_user_id";
export const TOKEN_READ_TRIES = 3;
export const TOKEN_RETRY_DELAY_MS = 150;

export async function readToken(): Promise<string | null> {
  if (isDesktop()) return desktopSecretGet(TOKEN_KEY);
  return browserStorage.get(TOKEN_KEY);
}

export async function writeToken(token: string): Promise<void> {
  if (isDesktop()) {
    await desktopSecretSet(TOKEN_KEY, token);
    return;
  }
  if (!browserStorage.set(TOKEN_KEY, token)) throw new Error("storage: could not store the sign-in token");
}

export async function deleteToken(): Promise<void> {
  if (isDesktop()) {
    await desktopSecretDelete(TOKEN_KEY);
    return;
  }
  browserStorage.remove(TOKEN_KEY);
}

// A plaintext copy from before the token moved into the secret store.
export function purgeLegacyPlaintextToken(): void {
  if (isDesktop()) browserStorage.remove(TOKEN_KEY);
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The secret store can be slow to come up with the session (a keyring being
// unlocked), so the first read gets two more tries.
async function readTokenPatiently(): Promise<string | null> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await readToken();
    } catch (error) {
      if (attempt >= TOKEN_READ_TRIES) {
        console.warn("[auth] could not read the stored sign-in token", error);
        return null;
      }
      await pause(TOKEN_RETRY_DELAY_MS);
    }
  }
}

// At launch: the stored token and user id become the page's session.
export async function loadStoredSession(): Promise<SignedInSession> {
  const token = await readTokenPatiently();
  purgeLegacyPlaintextToken();
  const userId = browserStorage.get(USER_ID_KEY);
  const session = { token, userId };
  setSession(session);
  return session;
}

let loaded: Promise<SignedInSession> | null = null;

// The stored session, loaded once per page load whichever screen it starts on.
export function ensureStoredSessionLoaded(): Promise<SignedInSession> {
  loaded ??= loadStoredSession();
  return loaded;
}

export function storeUserId(userId: string | null): void {
  if (userId) browserStorage.set(USER_ID_KEY, userId);
  else browserStorage.remove(USER_ID_KEY);
}
