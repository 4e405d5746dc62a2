// This device on the instance and in MLS: the instance assigns the device id,
// the agent makes the identity for it, and others add the device to their
// chats with the key packages it publishes. The stock of key packages is
// topped up when it runs low and replaced long before the packages' 84-day
// lifetime ends (a package past its lifetime cannot be used to add us).
import type { AccountContext } from "./context";
import { readJson, writeJson } from "./kv";
import type { DeviceKeys } from "./ports";

export const KEY_PACKAGE_TARGET = 20;
export const KEY_PACKAGE_LOW = 10;
const DAY_MS = 24 * 3600 * 1000;
// Four weeks before the end of their lifetime.
export const KEY_PACKAGE_REPLACE_AFTER_MS = 56 * DAY_MS;

const KEY_PACKAGES = "kp";

interface KeyPackageStock {
  // When the oldest package still on offer was published.
  oldest: number;
}

export interface DeviceSetup {
  keys: DeviceKeys;
  // A new MLS identity was made: this device is not in any group yet.
  fresh: boolean;
}

// Registers the device (when this session has none yet) and makes sure the
// agent holds an identity for exactly that device id.
export async function setUpDevice(ctx: AccountContext, deviceName: string): Promise<DeviceSetup> {
  const me = await ctx.api.me();
  const deviceId = me.device_id ?? (await ctx.api.registerDevice(deviceName)).device_id;
  const stored = await ctx.lane.run(() => ctx.mls.getStoredIdentity());
  if (stored && stored.deviceId === deviceId) {
    const keys = { ...stored };
    ctx.device = keys;
    return { keys, fresh: false };
  }
  const made = await ctx.lane.run(() => ctx.mls.createIdentity(deviceId));
  const keys: DeviceKeys = { deviceId, ...made };
  ctx.device = keys;
  // Packages published for an earlier identity of this device are useless now.
  await ctx.kv.removeItem(KEY_PACKAGES);
  return { keys, fresh: true };
}

// Publishes key packages when fewer than KEY_PACKAGE_LOW are left, when no
// last-resort package is on offer, or when the stock is old. True when it published.
export async function keepKeyPackages(ctx: AccountContext, force = false): Promise<boolean> {
  const device = ctx.device;
  if (!device) return false;
  const count = await ctx.api.keyPackageCount();
  const stock = await readJson<KeyPackageStock>(ctx.kv, KEY_PACKAGES, { oldest: 0 });
  const replace = force || stock.oldest === 0 || ctx.now() - stock.oldest > KEY_PACKAGE_REPLACE_AFTER_MS;
  if (!replace && count.remaining >= KEY_PACKAGE_LOW && count.last_resort) return false;
  const normal = replace ? KEY_PACKAGE_TARGET : Math.max(0, KEY_PACKAGE_TARGET - count.remaining);
  const { deviceId, signaturePublicKey: key, ciphersuite: suite } = device;
  const packages = await ctx.lane.run(async () => {
    const list = normal > 0 ? await ctx.mls.generateKeyPackages(deviceId, key, suite, normal, false) : [];
    const lastResort =
      replace || !count.last_resort ? (await ctx.mls.generateKeyPackages(deviceId, key, suite, 1, true))[0] : undefined;
    return { list, lastResort };
  });
  await ctx.api.publishKeyPackages(
    packages.list.map((p) => p.keyPackage),
    packages.lastResort?.keyPackage,
    replace,
  );
  if (replace) await writeJson(ctx.kv, KEY_PACKAGES, { oldest: ctx.now() } satisfies KeyPackageStock);
  ctx.log("info", "chat key packages published", { count: packages.list.length, last_resort: !!packages.lastResort });
  return true;
}
