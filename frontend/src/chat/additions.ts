// Adding devices to a group. All at once when the agent takes every key
// package; when it refuses one, each device on its own with the packages
// already claimed, so that one bad package holds nobody else back. A device
// whose package was refused rests a while before the next try (each try uses
// up one of its packages), and the chat shows whose devices could not be
// added until they are.
import type { ClaimedKeyPackage, CommitPost } from "../api/types";
import type { NativeAddMembers } from "../host/records";
import { requireDevice, type AccountContext } from "./context";
import { backoffMs, type Backoff } from "./retry";
import { rememberDeviceKeys } from "./safety";

// Each refusal in a row doubles the rest, from a minute up to an hour.
const REST: Backoff = { firstMs: 60_000, maxMs: 60 * 60_000 };

export class Additions {
  private readonly ctx: AccountContext;
  // Key packages claimed and not used yet, by device.
  private readonly spare = new Map<string, ClaimedKeyPackage>();
  // Devices whose key package the agent refused, and until when they rest.
  private readonly rests = new Map<string, { times: number; until: number }>();

  constructor(ctx: AccountContext) {
    this.ctx = ctx;
  }

  // Adds the devices, under the lease the caller holds; `merging` comes
  // before each commit the agent makes (and merges), `post` posts it.
  async add(
    cid: number,
    gid: string,
    deviceIds: string[],
    merging: () => Promise<void>,
    post: (commit: CommitPost) => Promise<unknown>,
  ): Promise<void> {
    const { mls } = this.ctx;
    const { signaturePublicKey: key, ciphersuite: suite } = requireDevice(this.ctx);
    const additions = deviceIds.filter((id) => !this.resting(id));
    if (additions.length === 0) return;
    const claimed = await this.packagesFor(additions);
    if (claimed.length === 0) return;
    await rememberDeviceKeys(this.ctx, claimed);
    let added: NativeAddMembers | null = null;
    await merging();
    try {
      added = await mls.addMembers(key, suite, gid, claimed.map((k) => k.key_package));
    } catch (error) {
      this.ctx.log("warn", "chat additions refused together; adding one at a time", { conversation_id: cid, error: String(error) });
    }
    if (added) {
      this.used(claimed);
      await post({ commit: added.commit, welcome: added.welcome, added_device_ids: claimed.map((k) => k.device_id) });
      await this.settleNotAdded(cid, claimed, []);
      return;
    }
    // One package the agent refuses would hold everyone else back: each on
    // its own, with the packages already claimed.
    const failed: ClaimedKeyPackage[] = [];
    for (const one of claimed) {
      let made: NativeAddMembers;
      await merging();
      try {
        made = await mls.addMembers(key, suite, gid, [one.key_package]);
      } catch (error) {
        this.ctx.log("warn", "chat device could not be added", { conversation_id: cid, device_id: one.device_id, error: String(error) });
        this.spare.delete(one.device_id);
        this.restFor(one.device_id);
        failed.push(one);
        continue;
      }
      this.used([one]);
      await post({ commit: made.commit, welcome: made.welcome, added_device_ids: [one.device_id] });
    }
    await this.settleNotAdded(cid, claimed, failed);
  }

  // A device whose package was refused rests a while before the next try
  // (each refusal uses up one of its packages).
  private resting(deviceId: string): boolean {
    const rest = this.rests.get(deviceId);
    return rest !== undefined && rest.until > this.ctx.now();
  }

  private restFor(deviceId: string): void {
    const times = (this.rests.get(deviceId)?.times ?? 0) + 1;
    this.rests.set(deviceId, { times, until: this.ctx.now() + backoffMs(times, REST) });
  }

  // A package per device: one claimed earlier and not used yet, else a new claim.
  private async packagesFor(deviceIds: string[]): Promise<ClaimedKeyPackage[]> {
    const wanted = deviceIds.filter((id) => !this.spare.has(id));
    if (wanted.length > 0) {
      const claim = await this.ctx.api.claimKeyPackages({ deviceIds: wanted });
      for (const k of claim.key_packages) if (wanted.includes(k.device_id)) this.spare.set(k.device_id, k);
    }
    return deviceIds.flatMap((id) => this.spare.get(id) ?? []);
  }

  private used(claimed: ClaimedKeyPackage[]): void {
    for (const k of claimed) {
      this.spare.delete(k.device_id);
      this.rests.delete(k.device_id);
    }
  }

  // Who could not be added is shown with the chat until they are.
  private async settleNotAdded(cid: number, tried: ClaimedKeyPackage[], failed: ClaimedKeyPackage[]): Promise<void> {
    const failedUsers = new Set(failed.map((k) => k.user_id));
    const addedUsers = new Set(tried.filter((k) => !failedUsers.has(k.user_id)).map((k) => k.user_id));
    const before = (await this.ctx.chats.get(cid))?.notAdded ?? [];
    const after = [...new Set([...before.filter((u) => !addedUsers.has(u)), ...failedUsers])].sort((a, b) => a - b);
    if (after.join() === before.join()) return;
    await this.ctx.chats.update(cid, (c) => ({ ...c, notAdded: after.length > 0 ? after : undefined }));
    this.ctx.events.emit({ type: "chats" });
  }
}
