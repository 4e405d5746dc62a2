// How this device introduces itself to the service.
import { desktopPlatform } from "../host/desktop";

export const PLATFORM_WAIT_MS = 1500;

export interface DeviceIdentity {
  name: string;
  platform: string;
}

const NAMES: Record<string, string> = {
  windows: "Windows desktop app",
  darwin: "Mac desktop app",
  linux: "Linux desktop app",
};

export function deviceIdentityFor(platform: string | null): DeviceIdentity {
  const known = platform !== null && Object.prototype.hasOwnProperty.call(NAMES, platform);
  return { name: known ? NAMES[platform as string] : "Desktop app", platform: platform ? platform : "desktop" };
}

// Waits for the host's answer at most PLATFORM_WAIT_MS.
export async function resolveDeviceIdentity(): Promise<DeviceIdentity> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), PLATFORM_WAIT_MS);
  });
  try {
    const platform = await Promise.race([desktopPlatform().catch(() => null), late]);
    return deviceIdentityFor(platform);
  } finally {
    clearTimeout(timer);
  }
}
