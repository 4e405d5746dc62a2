// What desktop notifications show.
import { useState } from "preact/hooks";
import { previewsHidden, setPreviewsHidden } from "../features/notificationPrivacy";
import { Card } from "../ui/parts";

export function NotificationsCard() {
  const [hidden, setHidden] = useState(previewsHidden);
  return (
    <Card title="Notifications">
      <label class="choice">
        <input
          type="checkbox"
          id="hide-previews"
          checked={hidden}
          onChange={(e) => {
            const value = (e.target as HTMLInputElement).checked;
            setPreviewsHidden(value);
            setHidden(value);
          }}
        />
        Hide who wrote and what: notifications only say "New message"
      </label>
    </Card>
  );
}
