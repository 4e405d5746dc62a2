// What a chat screen shows to someone who is not signed in.
import { Link } from "../../ui/Link";

export function SignedOutNotice() {
  return (
    <div class="screen">
      <p class="status warn">You are not signed in.</p>
      <Link href="/welcome" class="button primary">
        Sign in
      </Link>
    </div>
  );
}
