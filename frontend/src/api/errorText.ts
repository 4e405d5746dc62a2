// What a person reads when a request to the instance fails: one clear
// sentence per failure the instance can answer with, in this one table. The
// instance's own line stays with the error (and in the diagnostics); it is
// matched here by its beginning, since some lines end with numbers.
import { errorMessage } from "../host/globals";
import { ApiError, UnreachableError } from "./http";

const SIGNED_OUT = "You are signed out. Sign in again to go on.";

// [the instance's line, or its beginning, the sentence]
export const ERROR_SENTENCES: ReadonlyArray<readonly [string, string]> = [
  // accounts and sessions
  ["user name taken", "That user name is taken. Please choose another one."],
  ["username must be 3 to 32 characters", "A user name has 3 to 32 characters."],
  ["username may hold only", "A user name may hold only letters, digits, dots, dashes and underscores."],
  ["password must be 8 to 1024 bytes", "A password needs at least 8 characters."],
  ["wrong user name or password", "The user name or the password is not right."],
  ["wrong password", "That password is not right."],
  ["registration needs an invite code", "This instance takes new accounts by invitation only: enter your invite code."],
  ["invalid or used invite code", "This invite code is not valid, or it was used already."],
  ["this account has ", "Your account is signed in on too many devices. Sign out on one of them (Account, Devices) and try again."],
  ["no such account", SIGNED_OUT],
  ["invalid or expired token", SIGNED_OUT],
  ["invalid token", SIGNED_OUT],
  ["sign in first", SIGNED_OUT],
  ["Authorization must be", SIGNED_OUT],
  ["signed out during the upload", SIGNED_OUT],
  ["no such session", "That session has ended already."],
  ["no such device", "That device is no longer signed in."],
  ["register a device first", "This device is not set up for chats yet. Please try again in a moment."],
  // people and chats
  ["no such user", "There is nobody with that user name on this instance."],
  ["unknown user ", "One of these people is no longer on this instance."],
  ["too many members", "This chat cannot take more people."],
  ["give 1 to 1000 user_ids", "A chat takes up to 1000 people at a time."],
  ["title too long", "That chat name is too long."],
  ["no such conversation", "This chat is no longer on the instance, or you are no longer in it."],
  ["no such member", "That person is no longer in this chat."],
  ["message larger than ", "That message is too long to send."],
  // files
  ["upload larger than ", "That file is larger than this instance takes."],
  ["this account's storage is full", "Your storage on this instance is full. Delete files from the vault to make room."],
  ["name is longer than 100 bytes", "That file name is too long. Please rename the file and try again."],
  ["no such file", "That file is no longer in the vault."],
  ["no such media", "That attachment is no longer on the instance."],
  ["signed URL expired", "The link to that file has run out. Please try again."],
  ["invalid signed URL", "The link to that file is not valid. Please try again."],
];

// By status, for lines the table does not know.
function byStatus(status: number): string {
  if (status === 401) return SIGNED_OUT;
  if (status === 403) return "The instance does not allow that.";
  if (status === 404) return "That is no longer on the instance.";
  if (status === 409 || status === 423) return "Someone else changed this at the same moment. Please try again.";
  if (status === 413) return "That is larger than this instance takes.";
  if (status === 429) return "Too many tries at once. Please wait a moment and try again.";
  if (status >= 500) return "The instance had a problem. Please try again in a moment.";
  return "The instance did not take that request.";
}

// One sentence for any failure a screen shows.
export function errorText(error: unknown): string {
  if (error instanceof ApiError) {
    const line = error.message;
    for (const [start, sentence] of ERROR_SENTENCES) if (line.startsWith(start)) return sentence;
    return byStatus(error.status);
  }
  if (error instanceof UnreachableError) return "The instance cannot be reached. Check your connection and try again.";
  return errorMessage(error);
}
