// What a failure means for work that has to get done (an inbox entry, a
// message to send): try again later, stop because the token is no longer
// taken, or give up on that piece for good and say so.
import { isApiError, isUnreachable } from "../api/http";
import { StorageError } from "./kv";

export interface Failure {
  // "retry": the instance could not be reached, had a fault (5xx), asked for
  // a pause (429), or storage failed: the same work again later.
  // "signedOut": the instance no longer takes the token.
  // "final": the instance refused the request itself (4xx): trying again changes nothing.
  kind: "retry" | "signedOut" | "final";
  reason: string;
  // The pause the instance asked for.
  waitMs?: number;
  error?: unknown;
}

// Pauses that double with each failure in a row, from `firstMs` up to `maxMs`.
export interface Backoff {
  firstMs: number;
  maxMs: number;
}

// Work that waits for the instance or for storage: from a second up to five minutes.
export const RETRY_BACKOFF: Backoff = { firstMs: 1000, maxMs: 5 * 60_000 };
export const RETRY_MAX_MS = RETRY_BACKOFF.maxMs;

// The pause after `attempt` failures in a row (1 for the first).
export function backoffMs(attempt: number, settings: Backoff = RETRY_BACKOFF): number {
  return Math.min(settings.firstMs * 2 ** Math.max(0, Math.min(attempt - 1, 30)), settings.maxMs);
}

const text = (error: unknown) => (error instanceof Error ? error.message : String(error));

// 409 and 423 name a moment's state of the conversation (its epoch moved, a
// lease is held): they pass like a fault does. Anything that is not an
// answer of the instance (a failure of the MLS layer, of this code) is tried
// again too: an entry is never passed over on a guess.
export function failureOf(error: unknown): Failure {
  const failure = classify(error);
  failure.error = error;
  return failure;
}

function classify(error: unknown): Failure {
  const reason = text(error);
  if (isUnreachable(error) || error instanceof StorageError) return { kind: "retry", reason };
  if (isApiError(error)) {
    if (error.status === 401) return { kind: "signedOut", reason };
    if (error.status === 429) return { kind: "retry", waitMs: error.retryAfterMs ?? undefined, reason };
    if (error.status === 423) return { kind: "retry", waitMs: error.retryAfterMs ?? undefined, reason };
    if (error.status >= 500 || error.status === 409) return { kind: "retry", reason };
    return { kind: "final", reason };
  }
  return { kind: "retry", reason };
}
