// The About screen's update check and install.
import { desktopUpdateApply, desktopUpdateCheck } from "../host/desktop";
import { errorMessage } from "../host/globals";
import type { UpdateInfo } from "../host/records";

export interface UpdateView {
  status: string;
  installable: string | null; // the version offered for install
  configured: boolean | null; // null when the check itself failed
}

export function updateStatusText(info: UpdateInfo): string {
  if (!info.configured) return "Not configured";
  if (info.available) return info.version + " available";
  return "Up to date";
}

export function installLabel(version: string): string {
  return "Install Tessivane " + version;
}

export async function checkForUpdates(): Promise<UpdateView> {
  try {
    const info = await desktopUpdateCheck();
    return { status: updateStatusText(info), installable: info.configured && info.available ? info.version : null, configured: info.configured };
  } catch (error) {
    return { status: errorMessage(error), installable: null, configured: null };
  }
}

// Installs, then looks again (a host that could not install still offers it).
export async function installUpdate(): Promise<UpdateView> {
  try {
    await desktopUpdateApply();
  } catch (error) {
    return { status: errorMessage(error), installable: null, configured: true };
  }
  return checkForUpdates();
}
