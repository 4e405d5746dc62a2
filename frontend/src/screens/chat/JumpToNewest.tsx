// The button that brings a chat scrolled up back to its newest message.
import { ChatIcon } from "./icons";

export function JumpToNewest({ onJump }: { onJump: () => void }) {
  return (
    <button class="jump-newest" id="jump-newest" type="button" onClick={onJump} aria-label="Jump to the newest message" title="Jump to the newest message">
      <ChatIcon name="down" size={16} /> Newest
    </button>
  );
}
