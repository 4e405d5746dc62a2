// A message's text: web links clickable (opened in the system browser),
// search matches marked, and a text longer than a screen folded behind
// "Show more".
import { useState } from "preact/hooks";
import { openWebLink, splitLinks } from "../../features/links";

export const FOLD_CHARS = 1200;
export const FOLD_LINES = 18;

// Where a long text is cut for its folded form; null when it fits.
export function foldAt(text: string): number | null {
  let lines = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "\n" && ++lines >= FOLD_LINES) return i;
    if (i >= FOLD_CHARS) {
      const space = text.lastIndexOf(" ", i);
      return space > FOLD_CHARS / 2 ? space : i;
    }
  }
  return null;
}

// The text split around (case-insensitive) matches of the words.
export function markMatches(text: string, words: string[]): Array<{ text: string; hit: boolean }> {
  const wanted = words.map((w) => w.toLowerCase()).filter((w) => w !== "");
  if (wanted.length === 0) return [{ text, hit: false }];
  const lower = text.toLowerCase();
  const out: Array<{ text: string; hit: boolean }> = [];
  let at = 0;
  for (let i = 0; i < text.length; ) {
    const word = wanted.find((w) => lower.startsWith(w, i));
    if (!word) {
      i++;
      continue;
    }
    if (i > at) out.push({ text: text.slice(at, i), hit: false });
    out.push({ text: text.slice(i, i + word.length), hit: true });
    i += word.length;
    at = i;
  }
  if (at < text.length) out.push({ text: text.slice(at), hit: false });
  return out;
}

export function Marked({ text, words }: { text: string; words: string[] }) {
  return (
    <>
      {markMatches(text, words).map((p, i) => (p.hit ? <mark key={i}>{p.text}</mark> : p.text))}
    </>
  );
}

export function MessageText({ text, words = [] }: { text: string; words?: string[] }) {
  const [open, setOpen] = useState(false);
  const cut = open ? null : foldAt(text);
  const shown = cut === null ? text : text.slice(0, cut) + "…";
  return (
    <>
      {splitLinks(shown).map((part, i) =>
        part.url ? (
          <a
            key={i}
            href={part.url}
            class="msg-link"
            rel="noreferrer noopener"
            title={part.url}
            onClick={(e) => {
              e.preventDefault();
              openWebLink(part.url as string);
            }}
          >
            <Marked text={part.text} words={words} />
          </a>
        ) : (
          <Marked key={i} text={part.text} words={words} />
        ),
      )}
      {cut !== null ? (
        <button type="button" class="msg-more" onClick={() => setOpen(true)}>
          Show more
        </button>
      ) : open && foldAt(text) !== null ? (
        <button type="button" class="msg-more" onClick={() => setOpen(false)}>
          Show less
        </button>
      ) : null}
    </>
  );
}
