// The chat engine of whoever is signed in, built from the signed-in account
// as it was captured at sign-in: the instance client with its base URL and
// token, its storage, the page's MLS layer with its keystore token, and the
// device's name. One engine per signed-in account; signing out or in stops
// it, and the ended account refuses whatever its work still tries.
import { currentAccount, onAccountReset } from "../account/session";
import type { SignedInAccount } from "../account/signedInAccount";
import { reportDiagnostic } from "../diagnostics/report";
import { resolveDeviceIdentity } from "../features/deviceIdentity";
import { registerBackgroundService } from "../routing/launch";
import { storageIsQuotaBound } from "../storage/backend";
import { InstanceApi } from "../api/instance";
import { isUnreachable } from "../api/http";
import { bindDevice, enterInstanceData } from "../account/instanceData";
import { ChatEngine } from "./engine";
import { getMlsNative } from "./mlsNative";
import { readJson, writeJson } from "./kv";

// The instance client of one signed-in account: its instance and token,
// whatever the page's settings say later. A refused token counts only while
// the account is the current one.
export function accountApi(account: SignedInAccount): InstanceApi {
  return new InstanceApi({
    baseUrl: () => account.baseUrl,
    token: () => account.token,
    onUnauthorized: () => {
      if (!account.ended) signedOutElsewhere();
    },
  });
}

export class NotSignedIn extends Error {
  constructor() {
    super("Sign in first.");
    this.name = "NotSignedIn";
  }
}

// The instance client of the account signed in now.
export function instanceApi(): InstanceApi {
  const account = currentAccount();
  if (!account) throw new NotSignedIn();
  return accountApi(account);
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

export async function rememberUsername(account: SignedInAccount, username: string): Promise<void> {
  await writeJson(account.storage, "me", { username } satisfies StoredMe);
}

// The id of the instance's data, asked until the instance answers or the
// account ends (null then); undefined from an instance that has none.
async function instanceDataId(account: SignedInAccount, api: InstanceApi): Promise<string | undefined | null> {
  for (let wait = 1000; !account.ended; wait = Math.min(wait * 2, 30_000)) {
    try {
      return (await api.health()).instance_id;
    } catch (error) {
      if (!isUnreachable(error)) return undefined;
      await new Promise((resolve) => setTimeout(resolve, wait));
    }
  }
  return null;
}

let starting: { account: SignedInAccount; done: Promise<ChatEngine | null> } | null = null;

// The engine for the signed-in account, started once.
export function ensureChatEngine(): Promise<ChatEngine | null> {
  if (engine) return Promise.resolve(engine);
  const account = currentAccount();
  if (!account) return Promise.resolve(null);
  if (starting?.account !== account) {
    const done = startChatEngine(account).then((made) => {
      // Not started (unavailable, storage failed): a later call tries again.
      if (!made && starting?.done === done) starting = null;
      return made;
    });
    starting = { account, done };
  }
  return starting.done;
}

async function startChatEngine(account: SignedInAccount): Promise<ChatEngine | null> {
  if (chatsUnavailableReason()) return null;
  const mls = getMlsNative(account);
  if (!mls) return null;
  const api = accountApi(account);
  const iid = await instanceDataId(account, api);
  if (iid === null) return null;
  let data;
  try {
    data = await enterInstanceData(account.storage, iid, Date.now());
  } catch (error) {
    if (!account.ended) reportDiagnostic("error", "chat data could not be opened", { error: String(error) });
    return null;
  }
  if (data.fresh) reportDiagnostic("info", "chat instance data replaced: earlier chats kept for reading");
  let username = "";
  try {
    username = (await readJson<StoredMe>(account.storage, "me", { username: "" })).username;
    if (!username) {
      username = (await api.me()).username;
      await rememberUsername(account, username);
    }
  } catch {
    // the name shows once the instance tells it
  }
  // Signed out (or in as someone else) while this was being read.
  if (engine || account.ended) return engine;
  const made = new ChatEngine({
    api,
    mls,
    kv: data.space,
    me: { userId: Number(account.userId), username },
    baseUrl: () => account.baseUrl,
    token: () => account.token,
    account,
    deviceReady: async (deviceId) => {
      if (await bindDevice(account.storage, deviceId)) reportDiagnostic("info", "chat device changed: inbox read from the start");
    },
    deviceName: async () => (await resolveDeviceIdentity()).name,
    quotaBound: storageIsQuotaBound,
    isChatInView: (cid) => chatInView(cid),
    log: (level, message, fields) => {
      if (account.ended) return;
      if (level === "info") console.info("[chat] " + message, fields ?? "");
      else reportDiagnostic(level, message, fields);
    },
  });
  engine = made;
  made.on((event) => {
    if (event.type === "signedOut" && !account.ended) signedOutElsewhere();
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
