import { InstanceCard } from "./InstanceCard";
import { ScreenHeader } from "../ui/parts";

// Where a start lands when nobody is signed in.
export function WelcomeScreen() {
  return (
    <div class="screen">
      <ScreenHeader
        title="Welcome to Tessivane"
        subtitle="Conversations, photos and files, end-to-end encrypted between the people in them."
      />
      <div class="grid">
        <InstanceCard />
      </div>
    </div>
  );
}
