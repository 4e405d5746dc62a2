// What a person reads when something fails: every line the instance can
// answer with becomes one sentence from one table; the sign-up form shows
// its rules before anything fails; a sign-out the person asked for reads as
// such; what cannot be taken back asks once.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ERROR_SENTENCES, errorText } from "../../src/api/errorText";
import { ApiError, UnreachableError } from "../../src/api/http";
import { ConfirmButton } from "../../src/ui/ConfirmButton";

// Lines the instance only sends for a client's own mistakes in the protocol
// (the page never makes them on a person's behalf): their status's sentence
// is enough.
const PROTOCOL_FAULTS = [
  "application messages must be PrivateMessages",
  "at most 100 ids per claim",
  "end the current session with DELETE /api/sessions/current",
  "give ?name=<user name>",
  "give user_ids or device_ids",
  "limit must be 1 to 500",
  "no part named file",
  "welcome is not an MLS Welcome",
  "a welcome goes with added devices, and only with them",
  "at most 100 entries per upload",
  "commit is for another group",
  "device ",
  "entries must be a list",
  "group_id already in use",
  "group_id must be 1 to 255 bytes",
  "message is for another group",
  "no pending request adds device ",
  "no pending request removes device ",
  "no such device of this user",
  "replace must be true or false",
  "that device is signed in elsewhere",
  "the group still has devices in step; ask for a re-add instead",
  "the key packages of one publish must share one signature key",
  "without a commit only removed_device_ids may be given",
  "this device is not in step with the conversation's group",
  "no commit lease",
  "no such object",
  "log upload larger than 262144 bytes",
  "a device holds at most ",
];

// The instance's sources, read as text.
const instanceSources = import.meta.glob("../../../src/instance/**/*.cpp", { query: "?raw", import: "default", eager: true }) as Record<string, string>;

// Every refusal line in the instance's sources (the internal faults aside).
function instanceLines(): string[] {
  const lines = new Set<string>();
  const pattern = /(?:refuse\(|Fault\{)Refusal::(?!internal)[a-z_]+,\s*"([^"]+)"/g;
  for (const text of Object.values(instanceSources)) for (const m of text.matchAll(pattern)) lines.add(m[1]);
  return [...lines].sort();
}

describe("the sentence for a failure", () => {
  it("exists for every line the instance refuses a person's request with", () => {
    const lines = instanceLines();
    expect(lines.length).toBeGreaterThan(40);
    const unmatched = lines.filter((line) => !PROTOCOL_FAULTS.includes(line) && !ERROR_SENTENCES.some(([start]) => line.startsWith(start)));
    expect(unmatched).toEqual([]);
  });

  it.each([
    [new ApiError(400, "user name taken", null), "That user name is taken. Please choose another one."],
    [new ApiError(401, "wrong user name or password", null), "The user name or the password is not right."],
    [new ApiError(413, "upload larger than 1048576 bytes", null), "That file is larger than this instance takes."],
    [new ApiError(429, "this account has 20 sessions; sign out elsewhere first", null), "Your account is signed in on too many devices. Sign out on one of them (Account, Devices) and try again."],
    [new ApiError(401, "invalid or expired token", null), "You are signed out. Sign in again to go on."],
    [new ApiError(400, "group_id already in use", null), "The instance did not take that request."],
    [new ApiError(503, "The instance had a problem (503). Please try again.", null), "The instance had a problem. Please try again in a moment."],
    [new ApiError(423, "another device is committing", null), "Someone else changed this at the same moment. Please try again."],
    [new UnreachableError("The instance cannot be reached (timed out)."), "The instance cannot be reached. Check your connection and try again."],
    [new Error("media: the agent is not available"), "media: the agent is not available"],
  ])("%s", (error, sentence) => {
    expect(errorText(error)).toBe(sentence);
  });

  it("is a full sentence each time", () => {
    for (const [, sentence] of ERROR_SENTENCES) expect(sentence).toMatch(/^[A-Z].*[.!?]$/);
  });
});

let root: HTMLElement;
beforeEach(() => {
  localStorage.clear();
  root = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
  history.replaceState(null, "", "/");
});

const text = () => root.textContent ?? "";

describe("the sign-in card", () => {
  const answer = (status: number, body: unknown) => Promise.resolve(new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } }));
  async function card(search = "") {
    history.replaceState(null, "", "/welcome" + search);
    vi.stubGlobal(
      "fetch",
      vi.fn((url: string) => (String(url).endsWith("/api/instance") ? answer(200, { registration: "open" }) : answer(400, { error: "user name taken" }))),
    );
    const { SignInCard } = await import("../../src/screens/chat/SignInCard");
    await act(async () => render(<SignInCard />, root));
  }
  const field = (id: string, value: string) => {
    const input = root.querySelector<HTMLInputElement>(id) as HTMLInputElement;
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };

  it("shows the user-name rules before anything fails, and the instance's refusal as a sentence", async () => {
    await card();
    expect(root.querySelector("#auth-username-rules")).toBeNull();
    await act(async () => root.querySelector<HTMLButtonElement>("#auth-tab-register")?.click());
    expect(root.querySelector("#auth-username-rules")?.textContent).toContain("3 to 32 letters, digits, dots, dashes or underscores");
    expect(root.querySelector("#auth-password-rules")?.textContent).toContain("At least 8 characters");
    await act(async () => {
      field("#auth-username", "alice");
      field("#auth-password", "a-long-password");
      field("#auth-repeat", "a-long-password");
    });
    await act(async () => root.querySelector("form")?.requestSubmit());
    await vi.waitFor(() => expect(root.querySelector("#auth-error")?.textContent).toBe("That user name is taken. Please choose another one."));
  });

  it.each([
    ["?signedout=you", "You signed out. Your chats stay on this device for your next sign-in.", false],
    ["?signedout=1", "The instance ended your session. Sign in again to go on.", true],
    ["", null, false],
  ])("after %s says %s", async (search, note, warn) => {
    await card(search);
    const shown = root.querySelector("#signed-out-note");
    expect(shown?.textContent ?? null).toBe(note);
    expect(shown?.classList.contains("warn") ?? false).toBe(warn);
  });
});

describe("a button for what cannot be taken back", () => {
  it.each([
    ["confirmed", "#confirm-yes", 1],
    ["kept", "#confirm-no", 0],
  ])("asks once, then is %s", (_, answerButton, done) => {
    const onConfirm = vi.fn();
    act(() =>
      render(
        <ConfirmButton id="remove" data={{ remove: "carol" }} question="Remove carol from this chat?" confirm="Remove" onConfirm={onConfirm}>
          Remove
        </ConfirmButton>,
        root,
      ),
    );
    act(() => root.querySelector<HTMLButtonElement>("button[data-remove=carol]")?.click());
    expect(onConfirm).not.toHaveBeenCalled();
    expect(text()).toContain("Remove carol from this chat?");
    act(() => root.querySelector<HTMLButtonElement>(answerButton)?.click());
    expect(onConfirm).toHaveBeenCalledTimes(done);
    expect(root.querySelector("#confirm-yes")).toBeNull();
    expect(root.querySelector("#remove")).not.toBeNull();
  });
});

describe("a message the instance refuses", () => {
  it("says why in a sentence", async () => {
    const { FakeInstance } = await import("./chat/fakeInstance");
    const { newClient, settle } = await import("./chat/clients");
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const cid = await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    instance.failNext("postMessage", "before", () => new ApiError(413, "message larger than 65536 bytes", null));
    await alice.engine.send(cid, "a very long message");
    await settle(instance, alice, bob);
    expect((await alice.engine.messages(cid)).pending.map((p) => p.err)).toEqual(["That message is too long to send."]);
  });
});
