import { currentSession } from "../account/session";
import { InstanceCard } from "./InstanceCard";
import { ScreenHeader } from "../ui/parts";

export function HomeScreen() {
  const { userId } = currentSession();
  return (
    <div class="screen">
      <ScreenHeader title="Home" subtitle={userId ? `Signed in as user ${userId}.` : undefined} />
      <div class="grid">
        <InstanceCard />
      </div>
    </div>
  );
}
