// A stand-in for the desktop shell's objects, built from the host's method
// list (the same list a ctest checks against the host's own table): every
// method checks its argument count as the shell does, records the call and
// answers from `answers`, else with null.
import methods from "../../src/host/boundMethods.json";
import { FakeMls } from "./chat/fakeMls";

export interface Call {
  name: string;
  args: unknown[];
}

export interface FakeHostOptions {
  answers?: Record<string, (...args: unknown[]) => unknown>;
  without?: string[];
}

export interface FakeHost {
  calls: Call[];
  names(): string[];
  emit(event: string, ...args: unknown[]): void;
  title: string | null;
  opened: string[];
  listeners: Map<string, Array<(...args: unknown[]) => void>>;
}

export function installFakeHost(options: FakeHostOptions = {}): FakeHost {
  const calls: Call[] = [];
  const listeners = new Map<string, Array<(...args: unknown[]) => void>>();
  const host: FakeHost = {
    calls,
    names: () => calls.map((c) => c.name),
    emit(event, ...args) {
      for (const l of listeners.get(event) ?? []) l(...args);
    },
    title: null,
    opened: [],
    listeners,
  };
  const App: Record<string, (...args: unknown[]) => Promise<unknown>> = {};
  for (const { name, arity } of methods) {
    if (options.without?.includes(name)) continue;
    App[name] = async (...args: unknown[]) => {
      if (args.length !== arity) throw `${name}: expects ${arity} argument(s), got ${args.length}`;
      calls.push({ name, args });
      const answer = options.answers?.[name];
      const value = answer ? await answer(...args) : null;
      return value === null ? undefined : value; // the shell gives undefined for null
    };
  }
  const runtime = {
    EventsOn(name: string, cb: (...args: unknown[]) => void) {
      const list = listeners.get(name) ?? [];
      list.push(cb);
      listeners.set(name, list);
      return () => {
        const at = list.indexOf(cb);
        if (at >= 0) list.splice(at, 1);
      };
    },
    BrowserOpenURL(url: string) {
      host.opened.push(url);
    },
    WindowSetTitle(title: string) {
      host.title = title;
    },
  };
  Object.assign(window, { go: { main: { App } }, runtime });
  return host;
}

export function removeFakeHost(): void {
  delete (window as unknown as { go?: unknown }).go;
  delete (window as unknown as { runtime?: unknown }).runtime;
}

// Answers for the key-value methods over `store`, listing keys as the host
// does: keys over 90 bytes are stored but never listed.
export function kvAnswers(store: Map<string, string>, available = true): FakeHostOptions["answers"] {
  const bytes = (k: string) => new TextEncoder().encode(k).length;
  return {
    KVAvailable: () => available,
    KVGet: (k) => store.get(k as string) ?? null,
    KVSet: (k, v) => void store.set(k as string, v as string),
    KVRemove: (k) => void store.delete(k as string),
    KVMultiRemove: (keys) => {
      for (const k of keys as string[]) store.delete(k);
    },
    KVKeys: () => [...store.keys()].filter((k) => bytes(k) <= 90).sort(),
  };
}

// Answers for the MLS methods over one account's state in `mls` (the
// account argument is dropped): keys are used once, and the same message or
// Welcome again gives the first result, as the host's journal does.
export function mlsAnswers(mls: FakeMls): FakeHostOptions["answers"] {
  const skipAccount =
    (method: keyof FakeMls) =>
    (_acct: unknown, ...args: unknown[]) =>
      (mls[method] as (...a: unknown[]) => Promise<unknown>).apply(mls, args);
  return {
    MlsCreateIdentity: skipAccount("createIdentity"),
    MlsGetStoredIdentity: skipAccount("getStoredIdentity"),
    MlsGenerateKeyPackages: skipAccount("generateKeyPackages"),
    MlsCreateGroup: skipAccount("createGroup"),
    MlsAddMembers: skipAccount("addMembers"),
    MlsRemoveMembers: skipAccount("removeMembers"),
    MlsJoinGroup: skipAccount("joinGroup"),
    MlsDeleteGroup: skipAccount("deleteGroup"),
    MlsHasGroup: skipAccount("hasGroup"),
    MlsGroupEpoch: skipAccount("groupEpoch"),
    MlsEncryptMessage: skipAccount("encryptMessage"),
    MlsProcessIncoming: skipAccount("processIncoming"),
    MlsProcessIncomingBatch: skipAccount("processIncomingBatch"),
    MlsClaimLegacyKeystore: () => false,
  };
}
