import { useState } from "preact/hooks";
import { errorText } from "../api/errorText";
import { currentInstanceUrl, DEFAULT_INSTANCE_URL, instanceLockedReason, setInstanceOverride } from "../host/instance";
import { Card } from "../ui/parts";

export function validInstanceUrl(text: string): boolean {
  try {
    const url = new URL(text.trim());
    return (url.protocol === "http:" || url.protocol === "https:") && url.host !== "";
  } catch {
    return false;
  }
}

// The instance this client talks to, and a way to choose another while
// nobody is signed in.
export function InstanceCard() {
  const [url, setUrl] = useState(currentInstanceUrl());
  const [draft, setDraft] = useState(url);
  const [error, setError] = useState("");
  const choose = (next: string) => {
    try {
      setInstanceOverride(next);
      setError("");
    } catch (err) {
      setError(errorText(err));
    }
    setUrl(currentInstanceUrl());
    setDraft(currentInstanceUrl());
  };
  const save = (e: Event) => {
    e.preventDefault();
    if (draft.trim() !== "" && !validInstanceUrl(draft)) {
      setError("Enter the instance's address, starting with https:// or http://");
      return;
    }
    choose(draft);
  };
  const locked = instanceLockedReason();
  if (locked) {
    return (
      <Card title="Instance">
        <p class="muted">
          Tessivane is connected to <span id="instance-url-fixed">{url}</span>. {locked}
        </p>
      </Card>
    );
  }
  return (
    <Card title="Instance">
      <p class="muted">
        Tessivane connects to {url === DEFAULT_INSTANCE_URL ? "the instance that comes with this app" : "the instance you chose"}.
      </p>
      <form class="row" onSubmit={save}>
        <label class="visually-hidden" for="instance-url">
          Instance address
        </label>
        <input
          id="instance-url"
          class="input"
          type="url"
          value={draft}
          spellcheck={false}
          onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
        />
        <button class="button" type="submit" disabled={draft.trim() === url}>
          Use this instance
        </button>
      </form>
      {error ? (
        <p class="status error" role="alert">
          {error}
        </p>
      ) : null}
      {url !== DEFAULT_INSTANCE_URL ? (
        <button
          class="button subtle"
          onClick={() => choose("")}
        >
          Back to the bundled instance
        </button>
      ) : null}
    </Card>
  );
}
