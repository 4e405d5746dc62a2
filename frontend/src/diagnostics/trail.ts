// Breadcrumbs: the short trail of what the page did, kept in memory and
// copied into the session record so that the next run can tell what
// happened last.

export interface Breadcrumb {
  ts: string;
  message: string;
  fields?: Record<string, unknown>;
}

export const MAX_BREADCRUMBS = 25;
export const MAX_STACK = 1800;

let crumbs: Breadcrumb[] = [];

export function breadcrumbs(): Breadcrumb[] {
  return crumbs.slice();
}

export function pushBreadcrumb(message: string, fields?: Record<string, unknown>): Breadcrumb {
  const crumb: Breadcrumb = fields === undefined ? { ts: nowIso(), message } : { ts: nowIso(), message, fields };
  crumbs = [...crumbs, crumb].slice(-MAX_BREADCRUMBS);
  return crumb;
}

export function nowIso(): string {
  return new Date().toISOString();
}

// "time message", plus " {fields}" when `withFields` and there are fields.
export function describeCrumb(crumb: Breadcrumb, withFields: boolean): string {
  let text = `${crumb.ts} ${crumb.message}`;
  if (withFields && crumb.fields !== undefined) text += ` ${safeJson(crumb.fields)}`;
  return text;
}

export function cutStack(stack: string | undefined | null): string | undefined {
  if (stack == null) return undefined;
  return stack.length > MAX_STACK ? stack.slice(0, MAX_STACK) + "\u2026" : stack;
}

function safeJson(value: unknown): string {
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

// For tests: a new page load.
export function clearBreadcrumbs(): void {
  crumbs = [];
}
