// Everything one signed-in account's chat code shares.
import type { InstanceApi } from "../api/instance";
import type { ChatList } from "./chatList";
import type { Emitter } from "./events";
import type { History } from "./history";
import type { JsonStore } from "./jsonStore";
import type { KeyValue } from "./kv";
import type { Lane } from "./lane";
import type { ChatMls, DeviceKeys, Log } from "./ports";

export interface Me {
  userId: number;
  username: string;
}

export interface AccountContext {
  api: InstanceApi;
  mls: ChatMls;
  kv: KeyValue;
  // The same space for JSON values, each key's writes in order.
  store: JsonStore;
  lane: Lane;
  history: History;
  chats: ChatList;
  events: Emitter;
  me: Me;
  // Set once the device is registered and has its MLS identity.
  device: DeviceKeys | null;
  now(): number;
  log: Log;
  // Waits `ms` (a timer; tests may speed it up).
  sleep(ms: number): Promise<void>;
}

export function requireDevice(ctx: AccountContext): DeviceKeys {
  if (!ctx.device) throw new Error("chat: this device is not set up yet");
  return ctx.device;
}

// Whether this device's MLS state has the group: one agent run, where
// localEpoch takes two.
export async function hasLocalGroup(ctx: AccountContext, gid: string): Promise<boolean> {
  const { hasGroup } = ctx.mls;
  if (!hasGroup) throw new Error(GROUP_QUERIES_MISSING);
  return hasGroup(gid);
}

// The group's epoch in this device's MLS state, or null when it has no such group.
export async function localEpoch(ctx: AccountContext, gid: string): Promise<number | null> {
  const { hasGroup, groupEpoch } = ctx.mls;
  if (!hasGroup || !groupEpoch) throw new Error(GROUP_QUERIES_MISSING);
  if (!(await hasGroup(gid))) return null;
  return groupEpoch(gid);
}

export const GROUP_QUERIES_MISSING = "Chats need a newer version of the desktop app.";
