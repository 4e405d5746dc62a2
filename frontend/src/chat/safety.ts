// The safety number between this user and a contact, from the signature
// keys of both users' devices in a chat's group. Keys are learnt from the key
// packages of those devices: the ones this device claimed to add them, kept
// when it did, or else claimed for the purpose (the instance hands out one
// package per device, and the owner's client tops its stock up).
import type { ClaimedKeyPackage, Conversation } from "../api/types";
import { requireDevice, type AccountContext } from "./context";
import { keyPackageDevice } from "./keyPackage";
import { keyReplaced } from "./safetyChanges";

const KEY = "sk";

type KnownKeys = Record<string, string>;

export async function rememberDeviceKeys(ctx: AccountContext, claimed: ClaimedKeyPackage[]): Promise<void> {
  const replaced = new Set<number>();
  await ctx.store.update<KnownKeys>(KEY, {}, (known) => {
    let changed = false;
    for (const c of claimed) {
      const device = keyPackageDevice(c.key_package);
      // The credential must name the device the instance said it was for.
      if (!device || device.identity !== c.device_id) continue;
      if (known[c.device_id] !== device.signatureKey) {
        if (known[c.device_id] && c.user_id !== ctx.me.userId) replaced.add(c.user_id);
        known[c.device_id] = device.signatureKey;
        changed = true;
      }
    }
    return changed ? known : null;
  });
  for (const userId of replaced) await keyReplaced(ctx, userId);
}

async function keysOf(ctx: AccountContext, deviceIds: string[]): Promise<{ keys: string[]; missing: string[] }> {
  let known = await ctx.store.read<KnownKeys>(KEY, {});
  const unknown = deviceIds.filter((id) => !known[id]);
  if (unknown.length > 0) {
    const claim = await ctx.api.claimKeyPackages({ deviceIds: unknown });
    await rememberDeviceKeys(ctx, claim.key_packages);
    known = await ctx.store.read<KnownKeys>(KEY, {});
  }
  return {
    keys: deviceIds.filter((id) => known[id]).map((id) => known[id]),
    missing: deviceIds.filter((id) => !known[id]),
  };
}

export interface SafetyNumber {
  digits: string;
  // Devices whose keys could not be learnt (left out of the number).
  missing: string[];
}

export async function safetyNumberWith(ctx: AccountContext, conv: Conversation, contactUserId: number): Promise<SafetyNumber> {
  const own = requireDevice(ctx);
  const mine = conv.devices.filter((d) => d.user_id === ctx.me.userId && d.device_id !== own.deviceId).map((d) => d.device_id);
  const theirs = conv.devices.filter((d) => d.user_id === contactUserId).map((d) => d.device_id);
  const local = await keysOf(ctx, mine);
  const remote = await keysOf(ctx, theirs);
  const number = await ctx.mls.safetyNumber([own.signaturePublicKey, ...local.keys], remote.keys);
  return { digits: number.digits, missing: [...local.missing, ...remote.missing] };
}

// 60 digits as twelve groups of five, the way people read them out.
export function groupDigits(digits: string): string[] {
  const groups: string[] = [];
  for (let i = 0; i < digits.length; i += 5) groups.push(digits.slice(i, i + 5));
  return groups;
}
