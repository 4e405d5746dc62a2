// The world of the chat simulation: a fake instance, a few clients each with
// its own storage and MLS state, and a fault schedule drawn from one seed.
// A client that "crashes" is cut off at once: its storage, MLS layer and
// instance client refuse everything from then on, so only what it stored
// survives into the client started after it.
import { ApiError, UnreachableError } from "../../src/api/http";
import type { InstanceApi } from "../../src/api/instance";
import { ChatEngine } from "../../src/chat/engine";
import { memoryKeyValue, type KeyValue } from "../../src/chat/kv";
import type { ChatMls } from "../../src/chat/ports";
import { FakeInstance } from "../unit/chat/fakeInstance";
import { FakeMls } from "../unit/chat/fakeMls";

// mulberry32: small, fast and the same everywhere.
export function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export interface Faults {
  on: boolean;
  // Per call of the instance: fails before it acts, or acts and the answer is lost.
  before: number;
  after: number;
  // Per write to a client's storage.
  storage: number;
}

export const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 1));
const ticks = async (n: number) => {
  for (let i = 0; i < n; i++) await tick();
};

const dead = () => new Error("the app is not running");

export class SimClient {
  readonly name: string;
  readonly userId: number;
  readonly token: string;
  // What survives a crash: the stored key-value pairs and the host's MLS state.
  readonly stored = new Map<string, string>();
  readonly mls = new FakeMls();
  engine!: ChatEngine;
  // Texts this client asked to send, per chat, in order.
  readonly sent = new Map<number, string[]>();
  crashes = 0;
  private life = { alive: true };
  private readonly world: World;

  constructor(world: World, name: string, userId: number, token: string) {
    this.world = world;
    this.name = name;
    this.userId = userId;
    this.token = token;
  }

  private kv(life: { alive: boolean }): KeyValue {
    const inner = memoryKeyValue(this.stored);
    const faults = this.world.faults;
    const rng = this.world.rng;
    const write = async (work: () => Promise<void>) => {
      if (!life.alive) throw dead();
      if (faults.on && rng() < faults.storage) throw new Error("disk full");
      await work();
    };
    return {
      getItem: async (k) => {
        if (!life.alive) throw dead();
        return inner.getItem(k);
      },
      setItem: (k, v) => write(() => inner.setItem(k, v)),
      removeItem: (k) => write(() => inner.removeItem(k)),
    };
  }

  // The host's MLS module as this run of the app reaches it: a call that was
  // running when the app stopped still changes the state, its result is lost.
  private mlsFor(life: { alive: boolean }): ChatMls {
    const mls = this.mls as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
    const out: Record<string, unknown> = {};
    for (const name of ["createIdentity", "getStoredIdentity", "generateKeyPackages", "safetyNumber", "createGroup", "addMembers", "removeMembers", "joinGroup", "deleteGroup", "hasGroup", "groupEpoch", "encryptMessage", "processIncoming", "processIncomingBatch"]) {
      out[name] = async (...args: unknown[]) => {
        if (!life.alive) throw dead();
        const result = await mls[name].apply(this.mls, args);
        if (!life.alive) throw dead();
        return result;
      };
    }
    return out as unknown as ChatMls;
  }

  private apiFor(life: { alive: boolean }): InstanceApi {
    const api = this.world.instance.api(() => this.token) as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
    const out: Record<string, unknown> = {};
    for (const [name, method] of Object.entries(api)) {
      out[name] = async (...args: unknown[]) => {
        if (!life.alive) throw new UnreachableError("The instance cannot be reached (app stopped).");
        const result = await method(...args);
        if (!life.alive) throw new UnreachableError("The instance cannot be reached (app stopped).");
        return result;
      };
    }
    return out as unknown as InstanceApi;
  }

  start(): Promise<void> {
    const life = { alive: true };
    this.life = life;
    const instance = this.world.instance;
    this.engine = new ChatEngine({
      api: this.apiFor(life),
      mls: this.mlsFor(life),
      kv: this.kv(life),
      me: { userId: this.userId, username: this.name },
      baseUrl: () => "http://instance.test",
      token: () => this.token,
      socket: instance.socketFactory,
      now: () => instance.now(),
      sleep: (ms) => (ms < 1000 ? tick() : instance.timer(ms)),
      log: () => undefined,
    });
    return this.engine.start();
  }

  // Stops the app at once (nothing more of this run reaches storage, the
  // host or the instance) and starts it again from what was stored.
  async crash(): Promise<void> {
    this.crashes++;
    this.life.alive = false;
    this.engine.stop();
    // The host's call in flight, if any, ends before the new run's first one.
    while (!this.mls.idle) await tick();
    // Starting may wait for the instance: the steps go on meanwhile.
    void this.start();
  }
}

export class World {
  readonly instance = new FakeInstance();
  readonly rng: () => number;
  readonly faults: Faults = { on: false, before: 0.02, after: 0.02, storage: 0.02 };
  readonly clients: SimClient[] = [];

  constructor(seed: number) {
    this.rng = random(seed);
    this.instance.fault = (route, phase) => {
      if (!this.faults.on) return null;
      const r = this.rng();
      if (phase === "before") {
        if (r < this.faults.before / 2) return new UnreachableError("The instance cannot be reached (timed out).");
        if (r < this.faults.before) return new ApiError(500, "The instance had a problem (500). Please try again.", null);
        return null;
      }
      return r < this.faults.after ? new UnreachableError("The instance cannot be reached (connection reset).") : null;
    };
  }

  pick<T>(list: T[]): T {
    return list[Math.floor(this.rng() * list.length)];
  }

  async addClient(name: string): Promise<SimClient> {
    const session = await this.instance.api(() => null).register(name, "password-" + name);
    const client = new SimClient(this, name, session.user_id, session.token);
    this.clients.push(client);
    await client.start();
    return client;
  }

  deviceOf(client: SimClient): string {
    return this.instance.deviceFor(client.token) as string;
  }

  // Lets the clients work until nothing moves for a few rounds.
  async settle(rounds = 400): Promise<void> {
    let stable = 0;
    let last = "";
    for (let round = 0; round < rounds && stable < 3; round++) {
      // A client may be waiting out a pause on the instance's clock; the
      // round goes on after a few ticks.
      for (const c of this.clients) await Promise.race([c.engine.settle(), ticks(20)]);
      await tick();
      const now = this.instance.activity + ":" + this.clients.map((c) => c.mls.calls.length).join(",");
      stable = now === last ? stable + 1 : 0;
      last = now;
    }
  }
}
