// Web links in message text: only http and https addresses become links,
// and a link opens in the system browser through the host, nothing else.
import { desktopOpenExternal } from "../host/desktop";

export type TextPart = { text: string; url?: string };

// An address runs to the next space or angle bracket; punctuation that
// usually ends a sentence is left out of it, as is a closing bracket that
// the address did not open.
const ADDRESS = /\bhttps?:\/\/[^\s<>"]+/gi;
const TRAILING = /[.,;:!?'"”’)\]}]+$/;

function trimAddress(address: string): string {
  let url = address;
  for (;;) {
    const m = TRAILING.exec(url);
    if (!m) break;
    let keep = url.length - m[0].length;
    // Keep a closing bracket that closes one opened inside the address.
    for (let i = keep; i < url.length; i++) {
      const c = url[i];
      const open = c === ")" ? "(" : c === "]" ? "[" : c === "}" ? "{" : null;
      if (open && url.slice(0, i).split(open).length - 1 > url.slice(0, i).split(c).length - 1) keep = i + 1;
      else break;
    }
    if (keep === url.length) break;
    url = url.slice(0, keep);
  }
  return url;
}

// Whether the address may leave the app.
export function isWebAddress(url: string): boolean {
  try {
    const parsed = new URL(url);
    return (parsed.protocol === "http:" || parsed.protocol === "https:") && parsed.hostname !== "";
  } catch {
    return false;
  }
}

export function splitLinks(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  for (const m of text.matchAll(ADDRESS)) {
    const start = m.index ?? 0;
    const url = trimAddress(m[0]);
    if (!isWebAddress(url)) continue;
    if (start > at) parts.push({ text: text.slice(at, start) });
    parts.push({ text: url, url });
    at = start + url.length;
  }
  if (at < text.length) parts.push({ text: text.slice(at) });
  return parts;
}

export function openWebLink(url: string): boolean {
  if (!isWebAddress(url)) return false;
  desktopOpenExternal(url);
  return true;
}
