// Picking people by user name: each name is looked up on the instance
// before it is added to the list.
import { useState } from "preact/hooks";
import { isApiError } from "../../api/http";
import type { User } from "../../api/types";
import type { ChatEngine } from "../../chat/engine";
import { errorText } from "../../api/errorText";

export function UserPicker({
  engine,
  picked,
  onChange,
  exclude,
}: {
  engine: ChatEngine;
  picked: User[];
  onChange: (users: User[]) => void;
  exclude: number[];
}) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const add = async (e: Event) => {
    e.preventDefault();
    const wanted = name.trim();
    if (!wanted) return;
    setBusy(true);
    setError("");
    try {
      const user = await engine.findUser(wanted);
      if (user.user_id === engine.ctx.me.userId) setError("That is you.");
      else if (exclude.includes(user.user_id)) setError(`${user.username} is already in this chat.`);
      else if (!picked.some((u) => u.user_id === user.user_id)) {
        onChange([...picked, user]);
        setName("");
      } else setName("");
    } catch (err) {
      setError(isApiError(err, 404) ? `Nobody is called "${wanted}" on this instance.` : errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div>
      {picked.length > 0 ? (
        <div class="picked" aria-label="Chosen people">
          {picked.map((u) => (
            <span class="chip" key={u.user_id}>
              {u.username}
              <button aria-label={"Remove " + u.username} onClick={() => onChange(picked.filter((x) => x.user_id !== u.user_id))}>
                {"\u00D7"}
              </button>
            </span>
          ))}
        </div>
      ) : null}
      <form class="row" onSubmit={add}>
        <label class="visually-hidden" for="find-user">
          User name
        </label>
        <input
          id="find-user"
          class="input"
          placeholder="User name"
          spellcheck={false}
          value={name}
          onInput={(e) => setName((e.target as HTMLInputElement).value)}
        />
        <button class="button" type="submit" disabled={busy || name.trim() === ""} id="find-user-add">
          {busy ? "Looking…" : "Add"}
        </button>
      </form>
      {error ? (
        <p class="status error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
