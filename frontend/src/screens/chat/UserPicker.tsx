// Picking people by user name: each name is looked up on the instance
// before it is added to the list.
import { useState } from "preact/hooks";
import { completePeople, knownPeople } from "../../chat/knownPeople";
import { useChats } from "../../chat/hooks";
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
  // The highlighted suggestion, once the arrows moved to one.
  const [active, setActive] = useState(-1);
  const chats = useChats(engine);
  const me = engine.ctx.me.userId;
  const suggestions = completePeople(knownPeople(chats ?? [], me), name, [...exclude, ...picked.map((u) => u.user_id)]);
  const choose = (user: User) => {
    onChange([...picked, user]);
    setName("");
    setActive(-1);
    setError("");
  };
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
          role="combobox"
          aria-autocomplete="list"
          aria-expanded={suggestions.length > 0}
          aria-controls="find-user-suggestions"
          aria-activedescendant={active >= 0 && active < suggestions.length ? "suggest-" + suggestions[active].user_id : undefined}
          autocomplete="off"
          onInput={(e) => {
            setName((e.target as HTMLInputElement).value);
            setActive(-1);
          }}
          onKeyDown={(e) => {
            if (suggestions.length === 0) return;
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              setActive((n) => (n < 0 ? (e.key === "ArrowDown" ? 0 : suggestions.length - 1) : (n + (e.key === "ArrowDown" ? 1 : suggestions.length - 1)) % suggestions.length));
            } else if (e.key === "Enter" && active >= 0 && active < suggestions.length) {
              // Otherwise Enter looks the typed name up on the instance.
              e.preventDefault();
              choose(suggestions[active]);
            } else if (e.key === "Escape") {
              setActive(-1);
            }
          }}
        />
        <button class="button" type="submit" disabled={busy || name.trim() === ""} id="find-user-add">
          {busy ? "Looking…" : "Add"}
        </button>
      </form>
      {suggestions.length > 0 ? (
        <ul class="suggestions" id="find-user-suggestions" role="listbox" aria-label="People you share a chat with">
          {suggestions.map((u, i) => (
            <li key={u.user_id} id={"suggest-" + u.user_id} role="option" aria-selected={i === active} class={i === active ? "active" : ""} onMouseDown={(e) => e.preventDefault()} onClick={() => choose(u)}>
              {u.username}
            </li>
          ))}
        </ul>
      ) : null}
      {error ? (
        <p class="status error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
