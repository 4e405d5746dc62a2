// Chat clients for the flow tests: each one a real ChatEngine with its own
// storage and MLS state, talking to one fake instance.
import { ChatEngine } from "../../../src/chat/engine";
import { memoryKeyValue, type KeyValue } from "../../../src/chat/kv";
import type { LogLevel } from "../../../src/chat/ports";
import { FakeInstance } from "./fakeInstance";
import { FakeMls } from "./fakeMls";

export interface Client {
  name: string;
  userId: number;
  token: string;
  kv: KeyValue & { map: Map<string, string> };
  mls: FakeMls;
  engine: ChatEngine;
  logs: Array<{ level: LogLevel; message: string }>;
  inView: Set<number>;
  // Stops this engine and starts a new one on the same storage (an app
  // restart); with `freshMls` the MLS state is gone too.
  restart(options?: { freshMls?: boolean }): Promise<void>;
}

export async function newClient(
  instance: FakeInstance,
  name: string,
  kvWrap?: (kv: KeyValue) => KeyValue,
  options: { journal?: boolean; batch?: boolean } = {},
): Promise<Client> {
  const api = instance.api(() => client.token);
  const session = await api.register(name, "password-" + name);
  const kv = memoryKeyValue();
  const client: Client = {
    name,
    userId: session.user_id,
    token: session.token,
    kv,
    mls: new FakeMls(options),
    engine: undefined as unknown as ChatEngine,
    logs: [],
    inView: new Set(),
    async restart(restartOptions = {}) {
      client.engine.stop();
      if (restartOptions.freshMls) client.mls = new FakeMls(options);
      client.engine = build();
      await client.engine.start();
    },
  };
  const build = () =>
    new ChatEngine({
      api,
      mls: client.mls,
      kv: kvWrap ? kvWrap(kv) : kv,
      me: { userId: client.userId, username: name },
      baseUrl: () => "http://instance.test",
      token: () => client.token,
      socket: instance.socketFactory,
      isChatInView: (cid) => client.inView.has(cid),
      now: () => instance.now(),
      // Short waits (for another device's commit) pass at once; pauses before
      // trying again pass when the test moves the instance's clock.
      sleep: (ms) => (ms < 1000 ? new Promise((resolve) => setTimeout(resolve, 1)) : instance.timer(ms)),
      log: (level, message) => void client.logs.push({ level, message }),
    });
  client.engine = build();
  await client.engine.start();
  return client;
}

// Lets everything in flight finish: deliveries, inbox queues, outboxes,
// commits. Stable once a few rounds pass without any new activity.
export async function settle(instance: FakeInstance, ...clients: Client[]): Promise<void> {
  let stable = 0;
  let last = "";
  for (let round = 0; round < 400 && stable < 3; round++) {
    for (const c of clients) await c.engine.settle();
    await new Promise((resolve) => setTimeout(resolve, 2));
    const now = instance.activity + ":" + clients.map((c) => c.mls.calls.length).join(",");
    stable = now === last ? stable + 1 : 0;
    last = now;
  }
}

export async function texts(client: Client, cid: number): Promise<string[]> {
  const view = await client.engine.messages(cid);
  return view.stored.filter((m) => m.st !== "event").map((m) => m.text);
}
