import type { ScreenProps } from "../routing/routeTypes";
import { isSignedIn } from "../account/session";
import { currentPath } from "../routing/history";
import { Card, Facts, ScreenHeader } from "../ui/parts";

const PURPOSE: Record<string, { title: string; text: string }> = {
  "/redeem": { title: "Invitation", text: "Someone invited you to connect on Tessivane." },
  "/vault/accept": { title: "Shared vault", text: "Someone shared a file vault with you." },
  "/reset-password": { title: "Reset password", text: "This link lets you choose a new password." },
  "/hosting/claim": { title: "Claim your instance", text: "This link claims a hosted Tessivane instance for you." },
};

// What a link from outside carries, for the screens that act on it.
export function LinkScreen({ query }: ScreenProps) {
  const purpose = PURPOSE[currentPath()] ?? { title: "Link", text: "" };
  const host = query.get("host");
  return (
    <div class="screen">
      <ScreenHeader title={purpose.title} subtitle={purpose.text} />
      <Card>
        <Facts
          rows={[
            ["Code", <code>{query.get("code") ?? ""}</code>],
            ...(host ? ([["Instance", host]] as Array<[string, string]>) : []),
          ]}
        />
        {!isSignedIn() ? <p class="muted">Sign in to use this link.</p> : null}
      </Card>
    </div>
  );
}
