// Whether the safety number with a contact changed since it was last
// compared, and the button that marks it compared.
import { useEffect, useState } from "preact/hooks";
import type { ChatEngine } from "../../chat/engine";
import type { ContactSafety } from "../../chat/safetyChanges";
import { dayLabel, timeOfDay } from "./format";
import { ChatIcon } from "./icons";

function when(at: number): string {
  const day = dayLabel(at);
  const prefix = day === "Today" || day === "Yesterday" ? day.toLowerCase() : "on " + day;
  return prefix + " at " + timeOfDay(at);
}

export function SafetyStatus({ engine, userId, name }: { engine: ChatEngine; userId: number; name: string }) {
  const [state, setState] = useState<ContactSafety | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    const read = () => void engine.contactSafety(userId).then((s) => live && setState(s));
    read();
    const off = engine.on((e) => {
      if (e.type === "chats") read();
    });
    return () => {
      live = false;
      off();
    };
  }, [engine, userId]);
  if (state === undefined) return null;
  const changed = state?.changedAt !== undefined && !state.compared;
  const at = state?.changedAt;
  return (
    <div class={changed ? "safety-status changed" : "safety-status"} id="safety-status" data-state={changed ? "changed" : state?.compared ? "compared" : "new"}>
      {changed && at !== undefined ? (
        <p role="status">
          <ChatIcon name="shield" /> {name}'s safety number changed {when(at)}: {name} uses a new device or set one up
          again. Compare the number again before you share anything sensitive.
        </p>
      ) : state?.compared ? (
        <p role="status">
          <ChatIcon name="shield" /> You marked this number as compared with {name}.
        </p>
      ) : null}
      {state?.compared ? null : (
        <button class="button" id="mark-compared" type="button" onClick={() => void engine.markCompared(userId)}>
          Mark as compared
        </button>
      )}
    </div>
  );
}
