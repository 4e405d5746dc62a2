// The account: who is signed in where (this device and the account's other
// sessions), changing the password, signing out,
// removing the account from this device, deleting it.
import { useEffect, useState } from "preact/hooks";
import { isSignedIn } from "../../account/session";
import { changePassword, credentialProblem, deleteAccount, OfflineSignOut, removeAccountFromDevice, signOut } from "../../chat/account";
import { useChatEngine } from "../../chat/hooks";
import { errorText } from "../../api/errorText";
import { currentInstanceUrl } from "../../host/instance";
import { replace } from "../../routing/history";
import { Card, Facts, ScreenHeader } from "../../ui/parts";
import { ConfirmButton } from "../../ui/ConfirmButton";
import { AppearanceCard } from "../AppearanceCard";
import { NotificationsCard } from "../NotificationsCard";
import { PrivacyCard } from "./PrivacyCard";
import { SessionsCard } from "./SessionsCard";
import { SignedOutNotice } from "./SignedOutNotice";
import "./chat.css";

function PasswordCard() {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [status, setStatus] = useState<{ text: string; tone: "ok" | "error" } | null>(null);
  const submit = async (e: Event) => {
    e.preventDefault();
    const problem = credentialProblem("user", next, true);
    if (problem) return setStatus({ text: problem, tone: "error" });
    try {
      await changePassword(current, next);
      setCurrent("");
      setNext("");
      setStatus({ text: "Password changed.", tone: "ok" });
    } catch (err) {
      setStatus({ text: errorText(err), tone: "error" });
    }
  };
  return (
    <Card title="Password">
      <form class="form" onSubmit={submit}>
        <label>
          Current password
          <input class="input" type="password" autocomplete="current-password" value={current} onInput={(e) => setCurrent((e.target as HTMLInputElement).value)} />
        </label>
        <label>
          New password
          <input class="input" type="password" autocomplete="new-password" value={next} onInput={(e) => setNext((e.target as HTMLInputElement).value)} />
        </label>
        {status ? <p class={"status " + status.tone} role="status">{status.text}</p> : null}
        <div class="row">
          <button class="button" type="submit" disabled={!current || !next}>
            Change password
          </button>
        </div>
      </form>
    </Card>
  );
}

type Pending = null | "signout" | "remove";

function SessionCard() {
  const [offline, setOffline] = useState<Pending>(null);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [error, setError] = useState("");
  const act = async (what: Exclude<Pending, null>, anyway = false) => {
    setError("");
    try {
      if (what === "signout") await signOut(anyway);
      else await removeAccountFromDevice(anyway);
      replace(what === "signout" ? "/welcome?signedout=you" : "/welcome");
    } catch (err) {
      if (err instanceof OfflineSignOut) setOffline(what);
      else setError(errorText(err));
    }
  };
  return (
    <Card title="This device">
      <p class="muted">Signing out keeps this account's messages on this device for the next sign-in. Removing the account deletes them here, with its encryption keys.</p>
      <div class="row">
        <ConfirmButton class="button" id="sign-out" question="Sign out on this device? Your chats stay here for the next sign-in." confirm="Sign out" onConfirm={() => act("signout")}>
          Sign out
        </ConfirmButton>
        <button class="button danger" id="remove-account" onClick={() => setConfirmRemove(true)}>
          Remove account from this device
        </button>
      </div>
      {confirmRemove ? (
        <div class="row" role="alertdialog" aria-label="Remove the account from this device">
          <span>Delete this account's messages and keys from this device?</span>
          <button class="button danger" id="remove-account-confirm" onClick={() => void act("remove")}>
            Remove
          </button>
          <button class="button" onClick={() => setConfirmRemove(false)}>
            Keep
          </button>
        </div>
      ) : null}
      {offline ? (
        <div class="row" role="alert">
          <span class="status warn">The instance cannot be reached, so this device stays registered there until the session expires.</span>
          <button class="button" onClick={() => void act(offline, true)}>
            {offline === "signout" ? "Sign out anyway" : "Remove anyway"}
          </button>
        </div>
      ) : null}
      {error ? <p class="status error" role="alert">{error}</p> : null}
    </Card>
  );
}

function DeleteCard() {
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [open, setOpen] = useState(false);
  const submit = async (e: Event) => {
    e.preventDefault();
    try {
      await deleteAccount(password);
      replace("/welcome");
    } catch (err) {
      setError(errorText(err));
    }
  };
  return (
    <Card title="Delete account">
      {open ? (
        <form class="form" onSubmit={submit}>
          <p>This deletes the account on the instance with its files, and leaves every chat. It cannot be undone.</p>
          <label>
            Password
            <input class="input" type="password" autocomplete="current-password" value={password} onInput={(e) => setPassword((e.target as HTMLInputElement).value)} />
          </label>
          {error ? <p class="status error" role="alert">{error}</p> : null}
          <div class="row">
            <button class="button danger" type="submit" disabled={!password}>
              Delete my account
            </button>
            <button class="button" type="button" onClick={() => setOpen(false)}>
              Cancel
            </button>
          </div>
        </form>
      ) : (
        <button class="button danger" onClick={() => setOpen(true)}>
          Delete account…
        </button>
      )}
    </Card>
  );
}

export function AccountScreen() {
  const engine = useChatEngine();
  const [name, setName] = useState(engine?.ctx.me.username ?? "");
  useEffect(() => setName(engine?.ctx.me.username ?? ""), [engine]);
  if (!isSignedIn()) return <SignedOutNotice />;
  return (
    <div class="screen">
      <ScreenHeader title="Account" />
      <div class="grid">
        <Card title="Signed in">
          <Facts rows={[["User name", <span id="account-name">{name}</span>], ["Instance", currentInstanceUrl()]]} />
        </Card>
        <AppearanceCard />
        <NotificationsCard />
        <PrivacyCard engine={engine} />
        <SessionCard />
        <SessionsCard />
        <PasswordCard />
        <DeleteCard />
      </div>
    </div>
  );
}
