// Signing in, registering, signing out, removing the account from this
// device, and the account's settings. The token goes to the token store (the
// OS secret store on the desktop), never into the page's own storage.
import { eraseActiveAccountData, claimLegacyMlsStateForActiveAccount } from "../account/erase";
import { currentAccount, resetAccountState, setSession } from "../account/session";
import { deleteToken, storeUserId, writeToken } from "../account/tokenStore";
import { addBreadcrumb } from "../diagnostics/report";
import { instanceBase } from "../host/instance";
import { ApiError, isApiError, isUnreachable } from "../api/http";
import { InstanceApi } from "../api/instance";
import type { InstanceInfo, Session, SessionInfo } from "../api/types";
import { replace } from "../routing/history";
import { ensureChatEngine, instanceApi, onSignedOutElsewhere, rememberUsername, stopChatEngine } from "./service";

export const USERNAME_RULE = /^[A-Za-z0-9][A-Za-z0-9._-]{2,31}$/;
export const MIN_PASSWORD_BYTES = 8;

// A reason the form cannot be sent yet, or null.
export function credentialProblem(username: string, password: string, registering: boolean): string | null {
  if (!USERNAME_RULE.test(username.trim())) {
    return registering
      ? "User names have 3 to 32 letters, digits, dots, dashes or underscores, starting with a letter or digit."
      : "Enter your user name.";
  }
  if (new TextEncoder().encode(password).length < MIN_PASSWORD_BYTES) {
    return registering ? "Choose a password of at least 8 characters." : "Enter your password.";
  }
  return null;
}

function anonymousApi(): InstanceApi {
  return new InstanceApi({ baseUrl: () => instanceBase(), token: () => null });
}

export function instanceInfo(): Promise<InstanceInfo> {
  return anonymousApi().info();
}

async function begin(session: Session): Promise<void> {
  await writeToken(session.token);
  storeUserId(String(session.user_id));
  // Caches of whoever was signed in before belong to them.
  resetAccountState();
  setSession({ token: session.token, userId: String(session.user_id) });
  const account = currentAccount();
  if (account) await rememberUsername(account, session.username);
  await claimLegacyMlsStateForActiveAccount();
  addBreadcrumb("signed in");
  // Chats start in the background: the sign-in itself is done.
  void ensureChatEngine();
}

export async function signIn(username: string, password: string): Promise<void> {
  await begin(await anonymousApi().signIn(username.trim(), password));
}

export async function register(username: string, password: string, inviteCode?: string): Promise<void> {
  await begin(await anonymousApi().register(username.trim(), password, inviteCode?.trim() || undefined));
}

function end(): Promise<void> {
  stopChatEngine();
  storeUserId(null);
  resetAccountState();
  setSession({ token: null, userId: null });
  return Promise.resolve();
}

export class OfflineSignOut extends Error {}

// Ends the session on the instance (its device leaves every chat there),
// then here. When the instance cannot be reached, only `anyway` signs out
// locally: the device would stay registered until its token expires.
export async function signOut(anyway = false): Promise<void> {
  try {
    await instanceApi().signOut();
  } catch (error) {
    if (isUnreachable(error) && !anyway) throw new OfflineSignOut(error.message);
  }
  await deleteToken();
  await end();
  addBreadcrumb("signed out");
}

// Signs out and removes everything of the account from this device: stored
// messages and other page data, and its MLS keys.
export async function removeAccountFromDevice(anyway = false): Promise<void> {
  try {
    await instanceApi().signOut();
  } catch (error) {
    if (isUnreachable(error) && !anyway) throw new OfflineSignOut(error.message);
  }
  stopChatEngine();
  await eraseActiveAccountData();
  await deleteToken();
  await end();
  addBreadcrumb("account removed from device");
}

export const WRONG_PASSWORD = "The current password is not right. Nothing was changed.";
export const WRONG_PASSWORD_DELETE = "The password is not right. The account was not deleted.";

export class WrongPassword extends Error {
  constructor(message: string) {
    super(message);
    this.name = "WrongPassword";
  }
}

// Runs a request that checks the account's password. The instance answers a
// wrong one with 403; an instance of an earlier version answered 401, so a
// 401 here is checked against the token (GET /api/me): only when the token
// itself is refused does it mean signed out elsewhere.
async function withPasswordCheck(run: (api: ReturnType<typeof instanceApi>) => Promise<void>, wrong: string): Promise<void> {
  const account = currentAccount();
  const api = instanceApi();
  try {
    await run(api);
  } catch (error) {
    if (isApiError(error, 403)) throw new WrongPassword(wrong);
    if (!isApiError(error, 401)) throw error;
    try {
      await api.me();
    } catch (check) {
      if (isApiError(check, 401)) throw new ApiError(401, "You were signed out on the instance.", null);
      throw check;
    }
    if (account?.ended) throw error;
    throw new WrongPassword(wrong);
  }
}

export async function changePassword(current: string, next: string): Promise<void> {
  await withPasswordCheck((api) => api.changePassword(current, next), WRONG_PASSWORD);
}

// Deletes the account on the instance, then everything of it here.
export async function deleteAccount(password: string): Promise<void> {
  await withPasswordCheck((api) => api.deleteAccount(password), WRONG_PASSWORD_DELETE);
  stopChatEngine();
  await eraseActiveAccountData();
  await deleteToken();
  await end();
}

// The account's sessions on the instance, this one marked `current`.
export async function listSessions(): Promise<SessionInfo[]> {
  return (await instanceApi().sessions()).sessions;
}

// Ends every other session of the account; their devices stay.
export function endOtherSessions(): Promise<void> {
  return instanceApi().endOtherSessions();
}

export function endSession(id: number): Promise<void> {
  return instanceApi().endSession(id);
}

// The instance no longer takes the token: back to the sign-in screen, with
// this device's data left in place for the next sign-in.
export function watchSignedOutElsewhere(): void {
  onSignedOutElsewhere(() => {
    if (!currentAccount()) return;
    void deleteToken()
      .catch(() => undefined)
      .then(end)
      .then(() => replace("/welcome?signedout=1"));
  });
}
