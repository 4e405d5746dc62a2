import type { ScreenProps } from "../app/routes";
import { ScreenHeader } from "../ui/parts";

// A chat by route: "/chat/" + kind + "/" + id, named by its "name" query.
export function ChatScreen({ params, query }: ScreenProps) {
  const name = query.get("name") || "Chat";
  return (
    <div class="screen chat" data-chat-kind={params.kind} data-chat-id={params.id}>
      <ScreenHeader title={name} subtitle={params.kind === "remote" ? "Chat on another instance" : "End-to-end encrypted chat"} />
      <p class="muted">No messages on this device yet.</p>
    </div>
  );
}
