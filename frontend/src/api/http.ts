// One request to the instance: JSON in and out, the bearer token, a deadline,
// and failures as two kinds of error the callers can tell apart: the
// instance answered with a failure (ApiError, with the status and the
// instance's own line of text), or it could not be reached at all
// (UnreachableError: offline, refused, timed out).

export class ApiError extends Error {
  readonly status: number;
  // 409: the conversation's current epoch.
  readonly epoch: number | null;
  // 423: when to ask again.
  readonly retryAfterMs: number | null;
  constructor(status: number, message: string, body: Record<string, unknown> | null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.epoch = typeof body?.epoch === "number" ? body.epoch : null;
    this.retryAfterMs = typeof body?.retry_after_ms === "number" ? body.retry_after_ms : null;
  }
}

export class UnreachableError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "UnreachableError";
  }
}

export function isApiError(error: unknown, status?: number): error is ApiError {
  return error instanceof ApiError && (status === undefined || error.status === status);
}

export function isUnreachable(error: unknown): error is UnreachableError {
  return error instanceof UnreachableError;
}

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export interface HttpOptions {
  baseUrl: () => string;
  token: () => string | null;
  fetch?: FetchLike;
  // Deadline of one JSON request; uploads have none.
  timeoutMs?: number;
  // Told when the instance no longer accepts the token.
  onUnauthorized?: () => void;
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  form?: FormData;
  auth?: boolean;
  timeoutMs?: number | null;
  // The route checks the account's password: its 401 may be about the
  // password rather than the token, so it is not reported as a refused token.
  checksPassword?: boolean;
}

const DEFAULT_TIMEOUT_MS = 30_000;

function statusText(status: number): string {
  if (status >= 500) return "The instance had a problem (" + status + "). Please try again.";
  return "The instance refused the request (" + status + ").";
}

export class Http {
  private readonly options: HttpOptions;
  constructor(options: HttpOptions) {
    this.options = options;
  }

  base(): string {
    return this.options.baseUrl().replace(/\/+$/, "");
  }

  url(path: string): string {
    return this.base() + path;
  }

  token(): string | null {
    return this.options.token();
  }

  async request<T>(path: string, options: RequestOptions = {}): Promise<T> {
    const headers: Record<string, string> = {};
    const auth = options.auth ?? true;
    if (auth) {
      const token = this.options.token();
      if (token) headers.Authorization = "Bearer " + token;
    }
    let body: BodyInit | undefined;
    if (options.form) {
      body = options.form;
    } else if (options.body !== undefined) {
      headers["Content-Type"] = "application/json";
      body = JSON.stringify(options.body);
    }
    const controller = new AbortController();
    const timeout = options.timeoutMs === undefined ? (this.options.timeoutMs ?? DEFAULT_TIMEOUT_MS) : options.timeoutMs;
    const timer = timeout === null ? undefined : setTimeout(() => controller.abort(), timeout);
    const fetcher = this.options.fetch ?? ((input, init) => fetch(input, init));
    let response: Response;
    try {
      response = await fetcher(this.url(path), { method: options.method ?? "GET", headers, body, signal: controller.signal });
    } catch (error) {
      clearTimeout(timer);
      const why = controller.signal.aborted ? "timed out" : error instanceof Error ? error.message : String(error);
      throw new UnreachableError("The instance cannot be reached (" + why + ").");
    }
    try {
      const text = await response.text();
      if (response.ok) return (text === "" ? undefined : JSON.parse(text)) as T;
      let parsed: Record<string, unknown> | null = null;
      try {
        const value: unknown = JSON.parse(text);
        if (value && typeof value === "object") parsed = value as Record<string, unknown>;
      } catch {
        parsed = null;
      }
      const message = typeof parsed?.error === "string" && parsed.error !== "" ? parsed.error : statusText(response.status);
      if (response.status === 401 && auth && !options.checksPassword) this.options.onUnauthorized?.();
      throw new ApiError(response.status, message, parsed);
    } catch (error) {
      if (error instanceof ApiError) throw error;
      if (controller.signal.aborted) throw new UnreachableError("The instance cannot be reached (timed out).");
      throw new UnreachableError("The instance sent an unreadable answer.");
    } finally {
      clearTimeout(timer);
    }
  }
}
