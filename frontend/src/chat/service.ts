// The chat engine of whoever is signed in, built from the page's pieces: the
// instance client with the session's token, the account-scoped storage, the
// page's MLS layer (the keystore token in front of every call), and the
// device's name. One engine per signed-in account; signing out or in stops it.
import { currentSession, isSignedIn, onAccountReset } from "../account/session";
import { reportDiagnostic } from "../diagnostics/report";
import { resolveDeviceIdentity } from "../features/deviceIdentity";
import { instanceBase } from "../host/instance";
import { registerBackgroundService } from "../routing/launch";
import { accountStorage } from "../storage/accountStorage";
import { storageIsQuotaBound } from "../storage/backend";
import { InstanceApi } from "../api/instance";
import { ChatEngine } from "./engine";
import { getMlsNative } from "./mlsNative";
import { readJson, writeJson } from "./kv";

// The instance client with the signed-in session's token.
export function instanceApi(): InstanceApi {
  return new InstanceApi({
    baseUrl: () => instanceBase(),
    token: () => currentSession().token,
    onUnauthorized: () => signedOutElsewhere(),
  });
}

let engine: ChatEngine | null = null;
const changeListeners = new Set<() => void>();

// Told when the engine is made or dropped (sign-in, sign-out).
export function onEngineChange(listener: () => void): () => void {
  changeListeners.add(listener);
  return () => changeListeners.delete(listener);
}

function engineChanged(): void {
  for (const l of [...changeListeners]) l();
}

let chatInView: (cid: number) => boolean = () => false;

// The screens say which chat a person is looking at.
export function setChatInView(test: (cid: number) => boolean): void {
  chatInView = test;
}

// Why chats cannot run here at all, or null.
export function chatsUnavailableReason(): string | null {
  if (!getMlsNative()) return "End-to-end encrypted chats need the Tessivane desktop app.";
  return null;
}

export function chatEngine(): ChatEngine | null {
  return engine;
}

interface StoredMe {
  username: string;
}

export async function rememberUsername(username: string): Promise<void> {
  await writeJson(accountStorage, "me", { username } satisfies StoredMe);
}

// The engine for the signed-in account, started once.
export async function ensureChatEngine(): Promise<ChatEngine | null> {
  if (engine) return engine;
  if (!isSignedIn() || chatsUnavailableReason()) return null;
  const mls = getMlsNative();
  if (!mls) return null;
  const api = instanceApi();
  const session = currentSession();
  let username = (await readJson<StoredMe>(accountStorage, "me", { username: "" })).username;
  if (!username) {
    try {
      username = (await api.me()).username;
      await rememberUsername(username);
    } catch {
      username = "";
    }
  }
  // Signed out while this was being read.
  if (engine || currentSession() !== session) return engine;
  const made = new ChatEngine({
    api,
    mls,
    kv: accountStorage,
    me: { userId: Number(session.userId), username },
    baseUrl: () => instanceBase(),
    token: () => currentSession().token,
    deviceName: async () => (await resolveDeviceIdentity()).name,
    quotaBound: storageIsQuotaBound,
    isChatInView: (cid) => chatInView(cid),
    log: (level, message, fields) => {
      if (level === "info") console.info("[chat] " + message, fields ?? "");
      else reportDiagnostic(level, message, fields);
    },
  });
  engine = made;
  made.on((event) => {
    if (event.type === "signedOut") signedOutElsewhere();
  });
  engineChanged();
  void made.start();
  return made;
}

export function stopChatEngine(): void {
  if (!engine) return;
  engine.stop();
  engine = null;
  engineChanged();
}

let signedOutHandler: () => void = () => {};

// What happens when the instance no longer accepts the token (signed out on
// another device, account deleted, device erased): set by the account code.
export function onSignedOutElsewhere(handler: () => void): void {
  signedOutHandler = handler;
}

function signedOutElsewhere(): void {
  signedOutHandler();
}

// Ties the chat engine to the page's life: stopped when the account is
// reset, started with the background services, reconnected as soon as the
// network comes back rather than after the pause.
export function startChatService(): void {
  onAccountReset(() => stopChatEngine());
  registerBackgroundService(async () => {
    await ensureChatEngine();
  });
  window.addEventListener("online", () => engine?.reconnectNow());
}
