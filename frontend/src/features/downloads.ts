// Saving files of the user's vault from the instance to disk through the host.
import { desktopSaveDownloads, desktopSaveDownloadsAvailable, isDesktop } from "../host/desktop";
import { errorMessage } from "../host/globals";

export interface VaultItem {
  name: string;
  downloadUrl: string;
  isFolder?: boolean;
}

export const DOWNLOAD_MESSAGES = {
  folders: "Folders can't be downloaded yet.",
  update: "Update the desktop app to save files.",
  failed: "Download failed. Please try again.",
};

// Null on success (nothing to show), else the message for the user.
export async function saveVaultItems(items: VaultItem[]): Promise<string | null> {
  if (items.some((item) => item.isFolder)) return DOWNLOAD_MESSAGES.folders;
  if (isDesktop() && !desktopSaveDownloadsAvailable()) return DOWNLOAD_MESSAGES.update;
  try {
    await desktopSaveDownloads(items.map((item) => ({ url: item.downloadUrl, name: item.name })));
    return null;
  } catch (error) {
    return errorMessage(error) || DOWNLOAD_MESSAGES.failed;
  }
}

// The vault export: one file; failures reach the caller.
export async function saveVaultExport(url: string, name: string): Promise<"canceled" | "saved"> {
  const result = await desktopSaveDownloads([{ url, name }]);
  return result.canceled ? "canceled" : "saved";
}
