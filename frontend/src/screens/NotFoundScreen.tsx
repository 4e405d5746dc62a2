import { Link } from "../ui/Link";
import { ScreenHeader } from "../ui/parts";

export function NotFoundScreen() {
  return (
    <div class="screen">
      <ScreenHeader title="Nothing here" subtitle="This part of Tessivane doesn't exist, or the link that led here is broken." />
      <Link class="button primary" href="/">
        Go to the start
      </Link>
    </div>
  );
}
