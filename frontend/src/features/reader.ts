// The reader view: a web page read through the host, shown as its article
// text, or in a frame when the site allows that and no article was found.
import { desktopFetchPage, desktopFetchPageAvailable, desktopOpenExternal, isDesktop } from "../host/desktop";
import { extractArticle, type Article } from "./article";

export type ReaderOutcome =
  | { kind: "article"; article: Article; url: string }
  | { kind: "frame"; url: string }
  | { kind: "message"; text: string };

export const READER_MESSAGES = {
  notArticle: "This page isn't an article.",
  nothing: "Nothing to read on this page.",
  failed: "Couldn't load this page here.",
};

export async function readPage(url: string): Promise<ReaderOutcome> {
  let page;
  try {
    page = await desktopFetchPage(url);
  } catch {
    return { kind: "message", text: READER_MESSAGES.failed };
  }
  if (!page.html) return { kind: "message", text: READER_MESSAGES.notArticle };
  const base = page.url || url;
  const article = extractArticle(page.html, base);
  if (article) return { kind: "article", article, url: base };
  if (page.frameable) return { kind: "frame", url: base };
  return { kind: "message", text: READER_MESSAGES.nothing };
}

// A link the page would read in place: without the host's reader it goes to
// the system browser instead. True when the caller should open the reader.
export function openInReader(url: string): boolean {
  if (desktopFetchPageAvailable()) return true;
  if (isDesktop()) desktopOpenExternal(url);
  else window.open(url, "_blank", "noopener,noreferrer");
  return false;
}
