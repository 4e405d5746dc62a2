// The YouTube import's sign-in: the host runs Google's consent in the system
// browser and hands back a token; the page then reads the subscriptions.
import { desktopYouTubeOAuthAvailable, desktopYouTubeOAuthCancel, desktopYouTubeOAuthStart, isDesktop } from "../host/desktop";

export const YOUTUBE_READONLY_SCOPE = "https://www.googleapis.com/auth/youtube.readonly";

export const YOUTUBE_MESSAGES = {
  update: "YouTube import needs a newer version of the desktop app.",
  scope:
    "Tessivane was not allowed to view your YouTube account. Please try again and tick the box for viewing your YouTube account on Google's consent screen.",
};

// An empty scope is not held against the grant; a listed one must include read access.
export function grantCoversYouTube(scope: string): boolean {
  const granted = scope.split(" ").filter(Boolean);
  return granted.length === 0 || granted.includes(YOUTUBE_READONLY_SCOPE);
}

export async function startYouTubeImport(): Promise<string> {
  if (isDesktop() && !desktopYouTubeOAuthAvailable()) throw new Error(YOUTUBE_MESSAGES.update);
  const grant = await desktopYouTubeOAuthStart();
  if (!grant || !grantCoversYouTube(grant.scope ?? "")) throw new Error(YOUTUBE_MESSAGES.scope);
  return grant.accessToken;
}

// When the user steps back from the connect step or the screen closes.
export function cancelYouTubeImport(): Promise<void> {
  return desktopYouTubeOAuthCancel();
}
