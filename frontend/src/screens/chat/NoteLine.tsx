// A line in a chat about the chat itself. A safety-number change stands out
// and leads to the contact's screen, where the number is compared.
import { safetyNoteUser } from "../../chat/safetyChanges";
import { Link } from "../../ui/Link";
import { ChatIcon } from "./icons";
import { contactPath } from "./routes";

export function NoteLine({ id, text, cid }: { id: string; text: string; cid: number }) {
  const contact = safetyNoteUser(id);
  if (contact === null) {
    return (
      <div class="event" data-kind="event">
        {text}
      </div>
    );
  }
  return (
    <div class="event safety-note" data-kind="event">
      <ChatIcon name="shield" size={14} /> {text}.{" "}
      <Link href={contactPath(cid, contact)} class="safety-note-link">
        Compare it
      </Link>
    </div>
  );
}
