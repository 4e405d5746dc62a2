// Privacy choices of the chats on this device: whether others are told how
// far this person has read.
import { useEffect, useState } from "preact/hooks";
import type { ChatEngine } from "../../chat/engine";
import { errorMessage } from "../../host/globals";
import { Card } from "../../ui/parts";

export function PrivacyCard({ engine }: { engine: ChatEngine | null }) {
  const [on, setOn] = useState<boolean | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    if (engine) void engine.actions.receiptsOn().then(setOn, () => setOn(true));
  }, [engine]);
  if (!engine || on === null) return null;
  return (
    <Card title="Privacy">
      <label class="row">
        <input
          type="checkbox"
          id="send-receipts"
          checked={on}
          onChange={(e) => {
            const next = (e.target as HTMLInputElement).checked;
            setOn(next);
            engine.actions.setReceiptsOn(next).then(
              () => setError(""),
              (err) => {
                setOn(!next);
                setError(errorMessage(err));
              },
            );
          }}
        />
        Send read receipts: people in a chat see when you have read their messages
      </label>
      {error ? (
        <p class="status error" role="alert">
          {error}
        </p>
      ) : null}
    </Card>
  );
}
