import { useState } from "preact/hooks";
import { desktopFetchPageAvailable, desktopOpenExternal } from "../host/desktop";
import { readPage, type ReaderOutcome } from "../features/reader";
import { Card, ScreenHeader } from "../ui/parts";

function normaliseUrl(text: string): string | null {
  const t = text.trim();
  if (!t) return null;
  try {
    const url = new URL(/^[a-z][a-z0-9+.-]*:/i.test(t) ? t : "https://" + t);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

function Outcome({ outcome }: { outcome: ReaderOutcome }) {
  if (outcome.kind === "message") return <p class="status">{outcome.text}</p>;
  if (outcome.kind === "frame") {
    return <iframe class="reader-frame" src={outcome.url} sandbox="allow-scripts allow-same-origin allow-popups" title="Page" />;
  }
  const { article, url } = outcome;
  return (
    <article class="reader-article">
      <h2>{article.title}</h2>
      <p class="muted">
        {article.site}{" "}
        <button class="button subtle small" onClick={() => desktopOpenExternal(url)}>
          Open in browser
        </button>
      </p>
      {article.blocks.map((b, i) => {
        switch (b.kind) {
          case "heading":
            return <h3 key={i}>{b.text}</h3>;
          case "quote":
            return <blockquote key={i}>{b.text}</blockquote>;
          case "item":
            return (
              <p key={i} class="item">
                {b.text}
              </p>
            );
          case "code":
            return <pre key={i}>{b.text}</pre>;
          default:
            return <p key={i}>{b.text}</p>;
        }
      })}
    </article>
  );
}

export function ReaderScreen() {
  const [draft, setDraft] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<ReaderOutcome | null>(null);
  const available = desktopFetchPageAvailable();
  const submit = async (e: Event) => {
    e.preventDefault();
    const url = normaliseUrl(draft);
    if (!url) {
      setError("Enter a web address, like https://example.org/article");
      return;
    }
    setError("");
    setBusy(true);
    setOutcome(null);
    try {
      setOutcome(await readPage(url));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="screen">
      <ScreenHeader title="Reader" subtitle="Read a web page as plain text, without its ads and scripts." />
      <Card wide>
        <form class="row" onSubmit={submit}>
          <label class="visually-hidden" for="reader-url">
            Page address
          </label>
          <input
            id="reader-url"
            class="input"
            type="text"
            inputMode="url"
            placeholder="https://"
            value={draft}
            spellcheck={false}
            onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
          />
          <button class="button primary" type="submit" disabled={busy || !available}>
            {busy ? "Reading…" : "Read"}
          </button>
        </form>
        {!available ? <p class="muted">Reading pages here needs the Tessivane desktop app.</p> : null}
        {error ? (
          <p class="status error" role="alert">
            {error}
          </p>
        ) : null}
      </Card>
      {outcome ? (
        <Card wide>
          <Outcome outcome={outcome} />
        </Card>
      ) : null}
    </div>
  );
}
