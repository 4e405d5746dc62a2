// Every change of a group (a new chat's members, adding and removing people,
// bringing back out-of-step devices) is a commit, and every commit is made
// under the conversation's lease: the agent merges its own commit at once
// and keeps no past epochs, so a commit the instance might refuse would
// leave this device on a branch of its own. So: take the lease at this
// device's epoch, run the agent, post what it made, release the lease. A
// commit that was refused anyway is never sent again; the device asks to be
// brought back instead.
import { ApiError, isApiError, isUnreachable } from "../api/http";
import type { Accepted, ClaimedKeyPackage, CommitPost, Conversation, GroupRequest, Lease } from "../api/types";
import type { NativeAddMembers } from "../host/records";
import { localEpoch, requireDevice, type AccountContext } from "./context";
import { EntryBlocked } from "./inbox";
import { noteMembership } from "./notes";
import { askToRejoin } from "./rejoin";
import { rememberDeviceKeys } from "./safety";

// Reads and processes everything waiting in the inbox, with the lane held.
export interface InboxDrain {
  drainLocked(): Promise<void>;
}

export type CommitOutcome =
  | { kind: "done" }
  // Another device holds the lease.
  | { kind: "busy"; retryAfterMs: number }
  // This device is out of step and has asked to be brought back.
  | { kind: "forked" }
  // The instance could not be reached.
  | { kind: "offline" };

const LEASE_TRIES = 3;
const ADD_REST_MS = 60_000;
const ADD_REST_MAX_MS = 60 * 60_000;
const BUSY_TRIES = 6;

function unique(ids: string[]): string[] {
  return [...new Set(ids)];
}

export function removalsOf(pending: GroupRequest[], ownDevice: string): string[] {
  return unique(pending.filter((r) => (r.kind === "remove" || r.kind === "readd") && r.device_id !== ownDevice).map((r) => r.device_id));
}

export function additionsOf(pending: GroupRequest[], ownDevice: string): string[] {
  return unique(pending.filter((r) => (r.kind === "add" || r.kind === "readd") && r.device_id !== ownDevice).map((r) => r.device_id));
}

class Forked extends Error {}
class Offline extends Error {}

export class CommitRunner {
  private readonly ctx: AccountContext;
  private readonly inbox: InboxDrain;
  // One run per conversation at a time; a request during a run runs once more after it.
  private readonly running = new Map<number, Promise<CommitOutcome>>();
  private readonly again = new Set<number>();
  // Key packages claimed and not used yet, by device.
  private readonly spare = new Map<string, ClaimedKeyPackage>();
  // Devices whose key package the agent refused, and until when they rest.
  private readonly rests = new Map<string, { times: number; until: number }>();

  constructor(ctx: AccountContext, inbox: InboxDrain) {
    this.ctx = ctx;
    this.inbox = inbox;
  }

  // Carries out the conversation's pending requests (if any) under the lease.
  carryOut(cid: number): Promise<CommitOutcome> {
    const running = this.running.get(cid);
    if (running) {
      this.again.add(cid);
      return running;
    }
    const run = (async () => {
      let outcome: CommitOutcome;
      do {
        this.again.delete(cid);
        outcome = await this.withRetries(cid);
      } while (this.again.has(cid) && outcome.kind === "done");
      return outcome;
    })().finally(() => this.running.delete(cid));
    this.running.set(cid, run);
    return run;
  }

  private async withRetries(cid: number): Promise<CommitOutcome> {
    for (let attempt = 1; ; attempt++) {
      const outcome = await this.ctx.lane.run(() => this.carryOutLocked(cid));
      if (outcome.kind !== "busy" || attempt >= BUSY_TRIES) return outcome;
      // Whoever holds the lease is probably doing the same work; look again after it.
      await this.ctx.sleep(Math.max(200, Math.min(outcome.retryAfterMs, 30_000)));
    }
  }

  // Takes the lease at the local epoch; null when there is nothing this
  // device can do (not in the group, or the conversation is gone).
  private async lease(cid: number, gid: string): Promise<Lease | CommitOutcome> {
    for (let attempt = 1; ; attempt++) {
      const epoch = await localEpoch(this.ctx, gid);
      if (epoch === null) return { kind: "done" };
      try {
        return await this.ctx.api.takeLease(cid, epoch);
      } catch (error) {
        if (isApiError(error, 423)) return { kind: "busy", retryAfterMs: error.retryAfterMs ?? 1000 };
        if (isApiError(error, 409) && error.epoch !== null) {
          // Behind: what moved the epoch is in the inbox. Ahead, or still
          // behind after reading it: out of step for good.
          if (error.epoch > epoch && attempt < LEASE_TRIES) {
            await this.inbox.drainLocked();
            continue;
          }
          await askToRejoin(this.ctx, cid, `lease refused at epoch ${epoch}, conversation at ${error.epoch}`);
          return { kind: "forked" };
        }
        if (isApiError(error, 403) || isApiError(error, 404)) return { kind: "done" };
        if (isUnreachable(error)) return { kind: "offline" };
        throw error;
      }
    }
  }

  private async carryOutLocked(cid: number): Promise<CommitOutcome> {
    const chat = await this.ctx.chats.get(cid);
    if (!chat || chat.state !== "active") return { kind: "done" };
    const device = requireDevice(this.ctx);
    const lease = await this.lease(cid, chat.gid);
    if (!("pending" in lease)) return lease;
    try {
      // Messages sent at this epoch before the lease are read now: once our
      // commit is merged they could no longer be decrypted.
      await this.inbox.drainLocked();
      const current = await this.ctx.chats.get(cid);
      if (!current || current.state !== "active") return { kind: "done" };
      await this.applyRequests(cid, current.gid, lease.pending, device.deviceId);
      return { kind: "done" };
    } catch (error) {
      if (error instanceof Forked) return { kind: "forked" };
      if (error instanceof Offline || error instanceof EntryBlocked || isUnreachable(error)) return { kind: "offline" };
      throw error;
    } finally {
      await this.ctx.api.releaseLease(cid).catch(() => undefined);
    }
  }

  private async applyRequests(cid: number, gid: string, pending: GroupRequest[], own: string): Promise<void> {
    const { mls } = this.ctx;
    const { signaturePublicKey: key, ciphersuite: suite } = requireDevice(this.ctx);
    const removals = removalsOf(pending, own);
    if (removals.length > 0) {
      const removed = await mls.removeMembers(key, suite, gid, removals);
      const gone = unique(removed.removedDeviceIds);
      if (removed.commit !== "" && gone.length > 0) {
        await this.post(cid, gid, { commit: removed.commit, removed_device_ids: gone });
      }
      // Devices the instance counts as in the group that have no leaf here.
      const absent = removals.filter((id) => !gone.includes(id));
      if (absent.length > 0) await this.post(cid, gid, { commit: null, removed_device_ids: absent });
    }
    const additions = additionsOf(pending, own).filter((id) => !this.resting(id));
    if (additions.length === 0) return;
    const claimed = await this.packagesFor(additions);
    if (claimed.length === 0) return;
    await rememberDeviceKeys(this.ctx, claimed);
    let added: NativeAddMembers | null = null;
    try {
      added = await mls.addMembers(key, suite, gid, claimed.map((k) => k.key_package));
    } catch (error) {
      this.ctx.log("warn", "chat additions refused together; adding one at a time", { conversation_id: cid, error: String(error) });
    }
    if (added) {
      this.used(claimed);
      await this.post(cid, gid, { commit: added.commit, welcome: added.welcome, added_device_ids: claimed.map((k) => k.device_id) });
      await this.settleNotAdded(cid, claimed, []);
      return;
    }
    // One package the agent refuses would hold everyone else back: each on
    // its own, with the packages already claimed.
    const failed: ClaimedKeyPackage[] = [];
    for (const one of claimed) {
      let made: NativeAddMembers;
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
      await this.post(cid, gid, { commit: made.commit, welcome: made.welcome, added_device_ids: [one.device_id] });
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
    this.rests.set(deviceId, { times, until: this.ctx.now() + Math.min(ADD_REST_MS * 2 ** (times - 1), ADD_REST_MAX_MS) });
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

  // Posts a commit the agent has already merged (or records an empty removal).
  private async post(cid: number, gid: string, commit: CommitPost): Promise<Accepted> {
    try {
      const accepted = await this.ctx.api.postCommit(cid, commit);
      if (commit.commit !== null) await this.refresh(cid, accepted.message_id);
      return accepted;
    } catch (error) {
      if (commit.commit === null) throw error;
      if (isUnreachable(error)) {
        // It may or may not have landed: the instance's epoch tells.
        if (await this.landed(cid, gid)) return { epoch: -1, message_id: null };
        throw new Forked();
      }
      if (error instanceof ApiError) {
        await askToRejoin(this.ctx, cid, `commit refused: ${error.status} ${error.message}`);
        throw new Forked();
      }
      throw error;
    }
  }

  // After a post whose answer was lost: waits for the instance and compares
  // its epoch with ours. Asks to be brought back when the commit did not land.
  private async landed(cid: number, gid: string): Promise<boolean> {
    let conv: Conversation | null = null;
    for (let wait = 500; conv === null; wait = Math.min(wait * 2, 30_000)) {
      try {
        conv = await this.ctx.api.conversation(cid);
      } catch (error) {
        if (!isUnreachable(error)) throw error;
        await this.ctx.sleep(wait);
      }
    }
    const ours = await localEpoch(this.ctx, gid);
    if (ours !== null && conv.epoch === ours) {
      await noteMembership(this.ctx, conv, { userId: null, messageId: null, at: this.ctx.now() });
      await this.ctx.chats.fromConversation(conv);
      this.ctx.events.emit({ type: "chats" });
      return true;
    }
    await askToRejoin(this.ctx, cid, `commit answer lost; conversation at ${conv.epoch}, device at ${ours}`);
    return false;
  }

  // After a commit of ours was taken: the new member list, and what changed in it noted.
  private async refresh(cid: number, messageId: number | null): Promise<void> {
    try {
      const conv = await this.ctx.api.conversation(cid);
      await noteMembership(this.ctx, conv, { userId: null, messageId, at: this.ctx.now() });
      await this.ctx.chats.fromConversation(conv);
      this.ctx.events.emit({ type: "chats" });
    } catch {
      // the list catches up at the next sync
    }
  }
}
