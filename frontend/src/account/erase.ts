// Legacy MLS state and removing the signed-in account's data from this device.
import { getMlsNative } from "../chat/mlsNative";
import { reportDiagnostic } from "../diagnostics/report";
import { accountKeyPrefix } from "../storage/accountStorage";
import { erasePrefixEverywhere } from "../storage/backend";

// MLS state from before the host kept one state per account becomes this
// account's, if it is still unclaimed.
export async function claimLegacyMlsStateForActiveAccount(): Promise<void> {
  const mls = getMlsNative();
  if (!mls) return;
  try {
    if (await mls.claimLegacyKeystore()) reportDiagnostic("info", "mls legacy keystore claimed for account");
  } catch (error) {
    console.warn("[mls-storage] legacy keystore claim failed", error);
  }
}

export async function eraseActiveAccountStorage(): Promise<void> {
  await erasePrefixEverywhere(accountKeyPrefix());
}

// The remove-and-sign-out action: the legacy state is claimed first so that
// it goes too, then the page data, last the account's MLS keystore.
export async function eraseActiveAccountData(): Promise<void> {
  await claimLegacyMlsStateForActiveAccount();
  await eraseActiveAccountStorage();
  try {
    await getMlsNative()?.deleteKeystoreNamespace();
  } catch {
    // the keystore may already be gone
  }
}
