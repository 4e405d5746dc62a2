// @vitest-environment node
// The fake instance the chat tests run against keeps the real instance's
// rules for key packages: one script, spoken through the page's own API
// client, runs against both the fake and the real tessivane-instance
// (started here on 127.0.0.1), with key packages made by the real sealwright
// agent now, and some whose lifetime has ended made by the agent's code as
// of 100 days ago. Needs the three programs: TV_INSTANCE_PATH,
// TV_SEALWRIGHT_PATH and TV_ENDED_KEY_PACKAGES_PATH (the ctest entry sets them).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { isApiError } from "../../../src/api/http";
import { InstanceApi } from "../../../src/api/instance";
import { FakeInstance } from "../chat/fakeInstance";
import { agentPath, endedKeyPackagesPath, instancePath, runAgent, startInstance } from "./programs.mjs";

// One device's MLS state in the real agent, one run per command.
class Agent {
  private state = "";
  key = "";
  constructor(readonly deviceId: string) {}

  private run(command: Record<string, unknown>, ended = false): Record<string, unknown> {
    const out = runAgent(JSON.stringify({ ...command, prev_state: this.state }) + "\n", ended);
    const reply = JSON.parse(out) as { ok: boolean; result: Record<string, unknown>; error?: string };
    if (!reply.ok) throw new Error(String(command.op) + ": " + reply.error);
    if (typeof reply.result.state === "string") this.state = reply.result.state;
    return reply.result;
  }

  newIdentity(): void {
    this.key = this.run({ op: "create_identity", device_id: this.deviceId }).signature_public_key as string;
  }

  // `ended`: their lifetime is already over.
  keyPackages(count: number, lastResort: boolean, ended = false): string[] {
    const r = this.run(
      { op: "generate_key_packages", device_id: this.deviceId, signature_public_key: this.key, ciphersuite: 1, count, last_resort: lastResort },
      ended,
    );
    return (r.key_packages as Array<{ key_package: string }>).map((p) => p.key_package);
  }
}

type Api = (token: () => string | null) => InstanceApi;

// The script: what a device publishes and what others are handed.
async function keyPackageRules(api: Api): Promise<void> {
  let ownerToken: string | null = null;
  let claimerToken: string | null = null;
  const owner = api(() => ownerToken);
  const claimer = api(() => claimerToken);
  ownerToken = (await owner.register("kp-owner", "password-owner")).token;
  claimerToken = (await claimer.register("kp-claimer", "password-claimer")).token;
  const device = (await owner.registerDevice("Desktop app")).device_id;
  const agent = new Agent(device);
  agent.newIdentity();
  const claim = async () => {
    const r = await claimer.claimKeyPackages({ deviceIds: [device] });
    return r.key_packages.length ? { kp: r.key_packages[0].key_package, lastResort: r.key_packages[0].last_resort } : null;
  };

  // Replace: the unclaimed normal packages published before are gone.
  const first = agent.keyPackages(3, false);
  const [lastResort] = agent.keyPackages(1, true);
  expect(await owner.publishKeyPackages(first, lastResort)).toMatchObject({ remaining: 3, last_resort: true });
  const second = agent.keyPackages(2, false);
  expect(await owner.publishKeyPackages(second, undefined, true)).toMatchObject({ remaining: 2, last_resort: true });
  const handed = [await claim(), await claim(), await claim(), await claim()];
  expect(new Set(handed.slice(0, 2).map((h) => h?.kp))).toEqual(new Set(second));
  expect(handed.slice(2)).toEqual([
    { kp: lastResort, lastResort: true },
    { kp: lastResort, lastResort: true },
  ]);

  // A new identity (a new leaf signature key) for the same device: the
  // packages of the old one go, the last-resort one too.
  expect(await owner.publishKeyPackages(agent.keyPackages(2, false))).toMatchObject({ remaining: 2 });
  agent.newIdentity();
  const fresh = agent.keyPackages(1, false);
  expect(await owner.publishKeyPackages(fresh)).toMatchObject({ remaining: 1, last_resort: false });
  expect(await claim()).toEqual({ kp: fresh[0], lastResort: false });
  expect(await claim()).toBeNull();

  // Packages whose lifetime has ended are never handed out, whether the
  // instance refuses them at once or keeps them back.
  const ended = agent.keyPackages(1, false, true);
  const [endedLastResort] = agent.keyPackages(1, true, true);
  for (const [normal, last] of [[ended, undefined], [[], endedLastResort]] as const) {
    try {
      await owner.publishKeyPackages([...normal], last);
    } catch (error) {
      if (!isApiError(error, 400)) throw error;
    }
  }
  expect(await owner.keyPackageCount()).toMatchObject({ remaining: 0, last_resort: false });
  expect(await claim()).toBeNull();
  const live = agent.keyPackages(1, false);
  await owner.publishKeyPackages(live);
  expect(await claim()).toEqual({ kp: live[0], lastResort: false });
}

describe.skipIf(!instancePath || !agentPath || !endedKeyPackagesPath)("key packages on the fake and the real instance", () => {
  let server: { base: string; stop(): void } | null = null;

  beforeAll(async () => {
    server = await startInstance();
  }, 60_000);

  afterAll(() => server?.stop());

  it("the fake instance", async () => {
    const fake = new FakeInstance();
    await keyPackageRules((token) => fake.api(token));
  }, 120_000);

  it("the real instance", async () => {
    const base = server?.base ?? "";
    await keyPackageRules((token) => new InstanceApi({ baseUrl: () => base, token }));
  }, 120_000);
});
