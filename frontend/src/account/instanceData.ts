// The account's chat data on this device belongs to one set of the
// instance's data and to one device there. The instance names its data with
// a random id (GET /api/health), made once with the data: when that id
// changes (the instance was wiped or set up anew at the same address), inbox
// positions, chats and device of before mean nothing there any more, so the
// chat data starts afresh in a space of its own while the earlier spaces stay
// readable. When only the device changes (a new registration), the inbox
// position belonged to the old device: it starts again from the beginning,
// and the chats ask to have the new device added (the engine's sync does).
import type { ChatSummary } from "../chat/chatList";
import { ChatList } from "../chat/chatList";
import { History } from "../chat/history";
import { CURSOR } from "../chat/inbox";
import { readJson, writeJson, type KeyValue } from "../chat/kv";
import { JsonStore } from "../chat/jsonStore";

const RECORD = "data";

export interface EarlierData {
  // Its space's number.
  n: number;
  iid: string | null;
  // When this device found the instance's data replaced.
  until: number;
}

interface DataRecord {
  n: number;
  iid: string | null;
  dev: string | null;
  earlier: EarlierData[];
}

const EMPTY: DataRecord = { n: 0, iid: null, dev: null, earlier: [] };

// Space 0 is the account's own keys as they always were; later spaces put
// "d" + n + ":" in front.
export function dataSpace(root: KeyValue, n: number): KeyValue {
  if (n === 0) return root;
  const p = "d" + n + ":";
  return {
    getItem: (key) => root.getItem(p + key),
    setItem: (key, value) => root.setItem(p + key, value),
    removeItem: (key) => root.removeItem(p + key),
  };
}

// The space for the instance's data as `instanceId` names it (an instance
// that does not say leaves the space as it is). Data stored before the id
// was known is taken to be of this id.
export async function enterInstanceData(root: KeyValue, instanceId: string | undefined, now: number): Promise<{ space: KeyValue; fresh: boolean }> {
  const rec = await readJson<DataRecord>(root, RECORD, EMPTY);
  if (!instanceId || rec.iid === instanceId) return { space: dataSpace(root, rec.n), fresh: false };
  if (rec.iid === null) {
    await writeJson(root, RECORD, { ...rec, iid: instanceId } satisfies DataRecord);
    return { space: dataSpace(root, rec.n), fresh: false };
  }
  const next: DataRecord = { n: rec.n + 1, iid: instanceId, dev: null, earlier: [...rec.earlier, { n: rec.n, iid: rec.iid, until: now }] };
  await writeJson(root, RECORD, next);
  return { space: dataSpace(root, next.n), fresh: true };
}

// Binds the current space to this device. True when it was bound to another
// device before: its inbox position is dropped.
export async function bindDevice(root: KeyValue, deviceId: string): Promise<boolean> {
  const rec = await readJson<DataRecord>(root, RECORD, EMPTY);
  if (rec.dev === deviceId) return false;
  const changed = rec.dev !== null;
  if (changed) await dataSpace(root, rec.n).removeItem(CURSOR);
  await writeJson(root, RECORD, { ...rec, dev: deviceId } satisfies DataRecord);
  return changed;
}

export interface EarlierChats {
  data: EarlierData;
  chats: ChatSummary[];
}

// The chats kept from the instance's earlier data, newest data first.
export async function earlierChats(root: KeyValue): Promise<EarlierChats[]> {
  const rec = await readJson<DataRecord>(root, RECORD, EMPTY);
  const out: EarlierChats[] = [];
  for (const data of [...rec.earlier].reverse()) {
    const chats = await new ChatList(new JsonStore(dataSpace(root, data.n))).all();
    if (chats.length > 0) out.push({ data, chats });
  }
  return out;
}

// The stored messages of one chat of earlier data, for reading.
export function earlierHistory(root: KeyValue, n: number): History {
  return new History(new JsonStore(dataSpace(root, n)));
}
