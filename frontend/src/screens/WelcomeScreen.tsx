import { useEffect } from "preact/hooks";
import { isSignedIn } from "../account/session";
import { replace } from "../routing/history";
import { InstanceCard } from "./InstanceCard";
import { SignInCard } from "./chat";
import { ScreenHeader } from "../ui/parts";

export const SIGNED_IN_HOME = "/home";

// Where a start lands when nobody is signed in. Someone signed in who comes
// back here (Back after signing in) goes on home: the sign-in and the
// instance card are for the signed-out.
export function WelcomeScreen() {
  const signedIn = isSignedIn();
  useEffect(() => {
    if (signedIn) replace(SIGNED_IN_HOME);
  }, [signedIn]);
  if (signedIn) return null;
  return (
    <div class="screen">
      <ScreenHeader
        title="Welcome to Tessivane"
        subtitle="Conversations, photos and files, end-to-end encrypted between the people in them."
      />
      <div class="grid">
        <SignInCard />
        <InstanceCard />
      </div>
    </div>
  );
}
