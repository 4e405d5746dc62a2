// Sign in or create an account on the current instance.
import { useEffect, useState } from "preact/hooks";
import { errorText } from "../../api/errorText";
import { currentInstanceUrl } from "../../host/instance";
import { replace } from "../../routing/history";
import { isUnreachable } from "../../api/http";
import { credentialProblem, instanceInfo, register, signIn } from "../../chat/account";
import { Card } from "../../ui/parts";
import { CHATS_PATH } from "./routes";
import "./chat.css";

type Mode = "signin" | "register";

export function SignInCard() {
  const [mode, setMode] = useState<Mode>("signin");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const [invite, setInvite] = useState("");
  const [inviteOnly, setInviteOnly] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // "you": this person signed out; anything else: the instance ended the session.
  const signedOut = typeof location !== "undefined" ? new URLSearchParams(location.search).get("signedout") : null;

  useEffect(() => {
    let live = true;
    instanceInfo()
      .then((info) => live && setInviteOnly(info.registration === "invite"))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [mode]);

  const registering = mode === "register";
  const submit = async (e: Event) => {
    e.preventDefault();
    const problem = credentialProblem(username, password, registering);
    if (problem) return setError(problem);
    if (registering && password !== repeat) return setError("The two passwords differ.");
    if (registering && inviteOnly && invite.trim() === "") return setError("This instance needs an invite code to register.");
    setBusy(true);
    setError("");
    try {
      if (registering) await register(username, password, invite);
      else await signIn(username, password);
      // The sign-in screen is left behind: Back does not return to it.
      replace(CHATS_PATH);
    } catch (err) {
      setError(isUnreachable(err) ? `${currentInstanceUrl()} cannot be reached. Check the address and your connection.` : errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const tab = (m: Mode, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={mode === m}
      id={"auth-tab-" + m}
      onClick={() => {
        setMode(m);
        setError("");
      }}
    >
      {label}
    </button>
  );

  return (
    <Card title={registering ? "Create an account" : "Sign in"}>
      {signedOut === "you" ? (
        <p class="muted" role="status" id="signed-out-note">
          You signed out. Your chats stay on this device for your next sign-in.
        </p>
      ) : signedOut !== null ? (
        <p class="status warn" role="status" id="signed-out-note">
          The instance ended your session. Sign in again to go on.
        </p>
      ) : null}
      <div class="auth-tabs" role="tablist">
        {tab("signin", "Sign in")}
        {tab("register", "Create account")}
      </div>
      <form class="form" onSubmit={submit} aria-labelledby={"auth-tab-" + mode}>
        <label>
          User name
          <input
            id="auth-username"
            class="input"
            autocomplete="username"
            spellcheck={false}
            value={username}
            onInput={(e) => setUsername((e.target as HTMLInputElement).value)}
            aria-describedby={registering ? "auth-username-rules" : undefined}
          />
          {registering ? (
            <small class="hint" id="auth-username-rules">
              3 to 32 letters, digits, dots, dashes or underscores, starting with a letter or digit.
            </small>
          ) : null}
        </label>
        <label>
          Password
          <input
            id="auth-password"
            class="input"
            type="password"
            autocomplete={registering ? "new-password" : "current-password"}
            value={password}
            onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
            aria-describedby={registering ? "auth-password-rules" : undefined}
          />
          {registering ? (
            <small class="hint" id="auth-password-rules">
              At least 8 characters.
            </small>
          ) : null}
        </label>
        {registering ? (
          <label>
            Password again
            <input
              id="auth-repeat"
              class="input"
              type="password"
              autocomplete="new-password"
              value={repeat}
              onInput={(e) => setRepeat((e.target as HTMLInputElement).value)}
            />
          </label>
        ) : null}
        {registering && inviteOnly ? (
          <label>
            Invite code
            <input id="auth-invite" class="input" value={invite} onInput={(e) => setInvite((e.target as HTMLInputElement).value)} />
          </label>
        ) : null}
        {error ? (
          <p class="status error" role="alert" id="auth-error">
            {error}
          </p>
        ) : null}
        <div class="row">
          <button id="auth-submit" class="button primary" type="submit" disabled={busy}>
            {busy ? (registering ? "Creating account…" : "Signing in…") : registering ? "Create account" : "Sign in"}
          </button>
        </div>
      </form>
    </Card>
  );
}
