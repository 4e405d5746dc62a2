// The chat data on a device follows the instance's data and the device: a
// wiped instance (new instance id) starts new chats, history and inbox
// position while the earlier chats stay readable; a new device alone starts
// its inbox from the beginning and is added back to its chats.
import { describe, expect, it, vi } from "vitest";
import { bindDevice, earlierChats, earlierHistory, enterInstanceData } from "../../../src/account/instanceData";
import type { InstanceApi } from "../../../src/api/instance";
import { ChatEngine } from "../../../src/chat/engine";
import { memoryKeyValue } from "../../../src/chat/kv";
import { settle, texts, type Client } from "./clients";
import { FakeInstance } from "./fakeInstance";
import { FakeMls } from "./fakeMls";

interface Person {
  name: string;
  userId: number;
  token: string;
  root: ReturnType<typeof memoryKeyValue>;
  mls: FakeMls;
  engine: ChatEngine;
  inboxReads: number[];
}

async function signIn(instance: FakeInstance, p: Person, register: boolean): Promise<void> {
  const api = instance.api(() => p.token);
  const session = register ? await api.register(p.name, "password-" + p.name) : await api.signIn(p.name, "password-" + p.name);
  p.token = session.token;
  p.userId = session.user_id;
}

// Starts (or starts again) a person's engine on their stored data, as the
// page's chat service does: the instance's data id picks the data space, and
// the device is bound to it once known.
async function start(instance: FakeInstance, p: Person): Promise<void> {
  p.engine?.stop();
  const base = instance.api(() => p.token);
  const api = {
    ...base,
    inbox: (after: number, limit?: number) => {
      p.inboxReads.push(after);
      return base.inbox(after, limit);
    },
  } as unknown as InstanceApi;
  const { space } = await enterInstanceData(p.root, (await api.health()).instance_id, instance.now());
  p.engine = new ChatEngine({
    api,
    mls: p.mls,
    kv: space,
    me: { userId: p.userId, username: p.name },
    baseUrl: () => "http://instance.test",
    token: () => p.token,
    deviceReady: async (deviceId) => void (await bindDevice(p.root, deviceId)),
    socket: instance.socketFactory,
    now: () => instance.now(),
    sleep: () => new Promise((resolve) => setTimeout(resolve, 1)),
    log: () => undefined,
  });
  await p.engine.start();
}

async function person(instance: FakeInstance, name: string): Promise<Person> {
  const p = { name, userId: 0, token: "", root: memoryKeyValue(), mls: new FakeMls(), engine: undefined as unknown as ChatEngine, inboxReads: [] };
  await signIn(instance, p, true);
  await start(instance, p);
  return p;
}

const clients = (...people: Person[]) => people as unknown as Client[];

async function chatOfTwo() {
  const instance = new FakeInstance();
  const alice = await person(instance, "alice");
  const bob = await person(instance, "bob");
  const cid = await alice.engine.startChat([bob.userId]);
  await settle(instance, ...clients(alice, bob));
  await alice.engine.send(cid, "before");
  await settle(instance, ...clients(alice, bob));
  expect(await texts(bob as unknown as Client, cid)).toEqual(["before"]);
  return { instance, alice, bob, cid };
}

describe("the instance's data and the device", () => {
  it("a wiped instance starts new chats on every device, and the earlier ones stay readable", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    const oldId = instance.instanceId;
    instance.wipe();
    for (const p of [alice, bob]) {
      await signIn(instance, p, true);
      await start(instance, p);
    }
    expect(await alice.engine.chats()).toEqual([]);
    expect(await bob.engine.chats()).toEqual([]);

    const earlier = await earlierChats(bob.root);
    expect(earlier.map((e) => [e.data.iid, e.chats.map((c) => c.cid)])).toEqual([[oldId, [cid]]]);
    const kept = await earlierHistory(bob.root, earlier[0].data.n).load(cid);
    expect(kept.map((m) => m.text)).toEqual(["alice added you", "before"]);

    // The new instance numbers conversations and inbox entries from the start
    // again: nothing of it is skipped as if already handled.
    const again = await alice.engine.startChat([bob.userId]);
    await settle(instance, ...clients(alice, bob));
    await alice.engine.send(again, "after");
    await settle(instance, ...clients(alice, bob));
    expect(again).toBe(cid);
    expect(await texts(bob as unknown as Client, again)).toEqual(["after"]);
    expect((await bob.engine.chat(again))?.state).toBe("active");
  });

  it("a new device alone reads its inbox from the start, is added back, and keeps the chat's history", async () => {
    const { instance, alice, bob, cid } = await chatOfTwo();
    // Bob's session and device are gone on the instance (erased elsewhere);
    // he signs in again on this machine and gets a new device.
    instance.removeDevice(instance.deviceFor(bob.token) as string);
    instance.sessions.delete(bob.token);
    await signIn(instance, bob, false);
    bob.inboxReads.length = 0;
    await start(instance, bob);
    expect(bob.inboxReads[0]).toBe(0);

    await settle(instance, ...clients(alice, bob));
    expect((await bob.engine.chat(cid))?.state).toBe("active");
    await alice.engine.send(cid, "to the new device");
    await settle(instance, ...clients(alice, bob));
    expect(await texts(bob as unknown as Client, cid)).toEqual(["before", "to the new device"]);

    // Starting again on the same device keeps its position.
    bob.inboxReads.length = 0;
    await start(instance, bob);
    expect(bob.inboxReads[0]).toBeGreaterThan(0);
  });
});

describe("chats of the earlier instance on screen", () => {
  it("are listed under the chats and open for reading, marked as from the earlier instance", async () => {
    localStorage.clear();
    vi.resetModules();
    const session = await import("../../../src/account/session");
    const data = await import("../../../src/account/instanceData");
    const { ChatList } = await import("../../../src/chat/chatList");
    const { JsonStore } = await import("../../../src/chat/jsonStore");
    const screens = await import("../../../src/screens/chat/EarlierChats");
    const preact = await import("preact");
    const { act } = await import("preact/test-utils");
    session.setSession({ token: "tok", userId: "1" });
    const root = session.currentAccount()?.storage;
    if (!root) throw new Error("not signed in");
    const alice = { user_id: 1, username: "alice" };
    const bob = { user_id: 2, username: "bob" };
    await data.enterInstanceData(root, "first", 1);
    await new ChatList(new JsonStore(root)).update(4, (c) => c, () => ({ cid: 4, gid: "g", title: "", members: [alice, bob], createdBy: 1, state: "active", unread: 0, at: 1 }));
    await data.earlierHistory(root, 0).append(4, { id: "m1", mid: 1, from: 2, at: 1_700_000_000_000, text: "kept from before", st: "received" });
    await data.enterInstanceData(root, "second", 2);

    const el = document.createElement("div");
    document.body.append(el);
    await act(async () => preact.render(preact.h(screens.EarlierChatList, { me: 1 }), el));
    await vi.waitFor(() => expect(el.querySelector("[data-earlier-cid='4']")?.getAttribute("href")).toBe(screens.earlierChatPath(0, 4)));
    await act(async () => preact.render(preact.h(screens.EarlierChatScreen, { params: { n: "0", cid: "4" }, query: new URLSearchParams() }), el));
    await vi.waitFor(() => expect(el.querySelector("#earlier-messages")?.textContent).toContain("kept from before"));
    expect(el.textContent).toContain(screens.EARLIER_NOTE);
    expect(el.textContent).toContain("bob");
    preact.render(null, el);
    el.remove();
  });
});
