// Every change of a group (a new chat's members, adding and removing people,
// bringing back out-of-step devices) is a commit, and every commit is made
// under the conversation's lease: the agent merges its own commit at once
// and keeps no past epochs, so a commit the instance might refuse would
// leave this device on a branch of its own. So: take the lease at this
// device's epoch, run the agent, post what it made, release the lease. A
// commit that was refused anyway is never sent again; the device asks to be
// brought back instead.
import { ApiError, isApiError, isUnreachable } from "../api/http";
import type { Accepted, CommitPost, Conversation, GroupRequest, Lease } from "../api/types";
import { Additions } from "./additions";
import { localEpoch, requireDevice, type AccountContext } from "./context";
import { EntryBlocked } from "./inbox";
import { noteMembership } from "./notes";
import { askToRejoin } from "./rejoin";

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

// Where the epoch of a commit this device merged and has not seen taken is kept.
export const mergedKey = (cid: number) => "cm:" + cid;
class Offline extends Error {}

export class CommitRunner {
  private readonly ctx: AccountContext;
  private readonly inbox: InboxDrain;
  // One run per conversation at a time; a request during a run runs once more after it.
  private readonly running = new Map<number, Promise<CommitOutcome>>();
  private readonly again = new Set<number>();
  private readonly additions: Additions;
  // The conversation's epoch while this device holds its lease.
  private readonly epochs = new Map<number, number>();

  constructor(ctx: AccountContext, inbox: InboxDrain) {
    this.ctx = ctx;
    this.inbox = inbox;
    this.additions = new Additions(ctx);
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
      this.epochs.set(cid, lease.epoch);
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
      await this.merging(cid);
      const removed = await mls.removeMembers(key, suite, gid, removals);
      const gone = unique(removed.removedDeviceIds);
      if (removed.commit !== "" && gone.length > 0) {
        await this.post(cid, gid, { commit: removed.commit, removed_device_ids: gone });
      }
      // Devices the instance counts as in the group that have no leaf here.
      const absent = removals.filter((id) => !gone.includes(id));
      if (absent.length > 0) await this.post(cid, gid, { commit: null, removed_device_ids: absent });
    }
    const additions = additionsOf(pending, own);
    if (additions.length > 0) await this.additions.add(cid, gid, additions, () => this.merging(cid), (commit) => this.post(cid, gid, commit));
  }

  // Before the agent makes (and merges) a commit: the epoch it is made at is
  // kept until the instance has taken it. Should this device stop before
  // that, and another device's commit of the same epoch be taken instead,
  // that commit tells this device it is on a branch of its own.
  private async merging(cid: number): Promise<void> {
    const epoch = this.epochs.get(cid);
    if (epoch !== undefined) await this.ctx.store.write(mergedKey(cid), epoch);
  }

  // Posts a commit the agent has already merged (or records an empty removal).
  private async post(cid: number, gid: string, commit: CommitPost): Promise<Accepted> {
    try {
      const accepted = await this.ctx.api.postCommit(cid, commit);
      if (commit.commit !== null) {
        this.epochs.set(cid, accepted.epoch);
        await this.ctx.store.remove(mergedKey(cid)).catch(() => undefined);
      }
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
