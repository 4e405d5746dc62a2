// Finds the article in a web page's HTML: its title and its text as plain
// blocks (headings, paragraphs, quotes, list items, code). Nothing of the
// page's markup survives, so nothing of it can run or load in the reader.
// DOMParser documents never run scripts or fetch anything.

export type Block = { kind: "heading" | "paragraph" | "quote" | "item" | "code"; text: string };

export interface Article {
  title: string;
  site: string;
  blocks: Block[];
}

const SKIP = "script,style,noscript,template,nav,aside,footer,header,form,button,svg,iframe";
const MIN_TEXT = 200;

function clean(text: string | null | undefined): string {
  return (text ?? "").replace(/\s+/g, " ").trim();
}

function paragraphText(el: Element): number {
  let total = 0;
  for (const p of Array.from(el.querySelectorAll(":scope > p"))) total += clean(p.textContent).length;
  return total;
}

// The element whose own paragraphs hold the most text.
function densest(doc: Document): Element | null {
  let best: Element | null = null;
  let bestScore = 0;
  for (const el of Array.from(doc.body?.querySelectorAll("*") ?? [])) {
    const score = paragraphText(el);
    if (score > bestScore) {
      best = el;
      bestScore = score;
    }
  }
  return best;
}

function blocksOf(root: Element): Block[] {
  const blocks: Block[] = [];
  const walk = (el: Element) => {
    if (el.matches(SKIP)) return;
    const tag = el.tagName.toLowerCase();
    let kind: Block["kind"] | null = null;
    if (/^h[1-4]$/.test(tag)) kind = "heading";
    else if (tag === "p") kind = "paragraph";
    else if (tag === "blockquote") kind = "quote";
    else if (tag === "li") kind = "item";
    else if (tag === "pre") kind = "code";
    if (kind) {
      const text = kind === "code" ? (el.textContent ?? "").trim() : clean(el.textContent);
      if (text) blocks.push({ kind, text });
      return;
    }
    for (const child of Array.from(el.children)) walk(child);
  };
  walk(root);
  return blocks;
}

export function extractArticle(html: string, baseUrl: string): Article | null {
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(html, "text/html");
  } catch {
    return null;
  }
  for (const el of Array.from(doc.querySelectorAll(SKIP))) el.remove();
  const root = doc.querySelector("article") ?? doc.querySelector("main") ?? densest(doc);
  if (!root) return null;
  const blocks = blocksOf(root);
  const prose = blocks.filter((b) => b.kind !== "heading").reduce((n, b) => n + b.text.length, 0);
  if (prose < MIN_TEXT) return null;
  const ogTitle = doc.querySelector('meta[property="og:title"]')?.getAttribute("content");
  const title = clean(ogTitle) || clean(doc.title) || clean(doc.querySelector("h1")?.textContent) || baseUrl;
  if (blocks[0]?.kind === "heading" && blocks[0].text === title) blocks.shift();
  let site = "";
  try {
    site = new URL(baseUrl).hostname;
  } catch {
    site = "";
  }
  return { title, site, blocks };
}
