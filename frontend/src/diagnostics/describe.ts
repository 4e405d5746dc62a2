// What a diagnostic record says, for a person: one sentence for what
// happened and a time for when. The records themselves (their message and
// fields, as sent to the instance) stay as they are; the screen shows them
// behind a "details" fold.

type Fields = Record<string, unknown> | undefined;

function field(fields: Fields, key: string): string {
  const v = fields?.[key];
  return v === undefined || v === null ? "" : String(v);
}

function chat(fields: Fields): string {
  const cid = field(fields, "conversation_id");
  return cid ? `chat ${cid}` : "a chat";
}

function because(fields: Fields): string {
  const error = field(fields, "error");
  return error ? ` (${error})` : "";
}

function sentence(text: string): string {
  const t = text.trim();
  if (!t) return "Something was recorded.";
  const first = t[0].toUpperCase() + t.slice(1);
  return /[.!?]$/.test(first) ? first : first + ".";
}

// Exact messages the page records, and how each reads.
const EXACT: Record<string, (f: Fields) => string> = {
  launch: (f) => `The app started${field(f, "route") ? ` on ${field(f, "route")}` : ""}.`,
  "deep link opened": (f) => `A tessivane link was opened${field(f, "route") ? `: ${field(f, "route")}` : ""}.`,
  "signed in": () => "You signed in.",
  "signed out": () => "You signed out.",
  "account removed from device": () => "The account was removed from this device.",
  "mls legacy keystore claimed for account": () => "Encryption keys saved by an older version were taken over by this account.",
  "desktop app storage adopted localStorage keys": (f) =>
    `Moved ${field(f, "adopted_keys") || "some"} saved item(s) from the page's storage into the desktop app's store.`,
  "desktop app storage unavailable, using localStorage": () =>
    "The desktop app's store was not available, so this run keeps its data in the page's own storage.",
  "desktop app storage init failed, using localStorage": (f) =>
    `The desktop app's store could not be opened${because(f)}, so this run keeps its data in the page's own storage.`,
  "chat out of step, asking to be re-added": (f) => `This device fell out of step in ${chat(f)} and asked to be added again.`,
  "chat re-add request refused": (f) => `The request to be added again to ${chat(f)} was refused${because(f)}.`,
  "chat inbox entry could not be stored": (f) => `A received item could not be saved on this device${because(f)}.`,
  "chat inbox entry failed": (f) => `A received item could not be handled${because(f)}.`,
  "chat inbox cursor could not be stored": (f) => `The place reached in received items could not be saved${because(f)}.`,
  "chat key packages published": (f) => `This device published ${field(f, "count") || "new"} key package(s) so others can add it to chats.`,
  "chat message could not be decrypted": (f) => `A message in ${chat(f)} could not be decrypted${because(f)}.`,
  "chat commit could not be processed": (f) => `A change to the members of ${chat(f)} could not be applied${because(f)}.`,
  "chat welcome could not be joined": (f) => `An invitation to ${chat(f)} could not be accepted${because(f)}.`,
  "chat device setup failed": (f) => `Setting up this device for encrypted chats failed${because(f)}.`,
  "chat start-up catch-up failed": (f) => `Catching up on messages at start failed${because(f)}.`,
  "chat reconnect sync failed": (f) => `Catching up on messages after reconnecting failed${because(f)}.`,
  "chat requests could not be carried out": (f) => `Pending membership requests in ${chat(f)} could not be carried out${because(f)}.`,
};

// Messages that begin with a fixed text and carry the cause after it.
const PREFIXES: Array<[string, (rest: string) => string]> = [
  ["client js error (fatal): ", (rest) => `The page stopped because of an error: ${rest}`],
  ["client js error: ", (rest) => `The page hit an error: ${rest}`],
  ["client unhandled rejection: ", (rest) => `A background task of the page failed: ${rest}`],
  ["client abnormal termination: ", () => "The previous run of the app ended unexpectedly (it crashed or was closed by the system)."],
];

export function describeEvent(message: string, fields?: Record<string, unknown>): string {
  const exact = EXACT[message];
  if (exact) return exact(fields);
  for (const [prefix, text] of PREFIXES) if (message.startsWith(prefix)) return sentence(text(message.slice(prefix.length)));
  return sentence(message);
}

// When: the time of day for today and yesterday, else the date too.
export function describeWhen(ts: string, now: Date = new Date()): string {
  const d = new Date(ts);
  if (!ts || Number.isNaN(d.getTime())) return "at an unknown time";
  const start = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const days = Math.round((start(now) - start(d)) / 86_400_000);
  const time = d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  if (days === 0) return `today at ${time}`;
  if (days === 1) return `yesterday at ${time}`;
  return `on ${d.toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" })} at ${time}`;
}

export function levelLabel(level: string): string {
  return level === "error" ? "Problem" : level === "warn" ? "Warning" : "Note";
}
