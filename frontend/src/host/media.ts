// Decrypted files are shown to the page by the host under "/desktop-media/"
// and a token it issued.
import { errorMessage } from "./globals";

const PREFIX = "/desktop-media/";

export function desktopMediaUrl(token: string): string {
  return PREFIX + token;
}

export function desktopMediaTokenOf(url: string): string | null {
  if (!url.startsWith(PREFIX)) return null;
  const token = url.slice(PREFIX.length);
  return token !== "" && !token.includes("/") ? token : null;
}

// The host has forgotten the token (its media folder was purged).
export function isUnknownMediaTokenError(error: unknown): boolean {
  return errorMessage(error).includes("media: unknown token");
}
