// Small building blocks of every screen.
import type { ComponentChildren } from "preact";

export function ScreenHeader({ title, subtitle }: { title: string; subtitle?: string }) {
  return (
    <header class="screen-header">
      <h1>{title}</h1>
      {subtitle ? <p class="muted">{subtitle}</p> : null}
    </header>
  );
}

export function Card({ title, children, wide }: { title?: string; children: ComponentChildren; wide?: boolean }) {
  return (
    <section class={wide ? "card wide" : "card"} aria-label={title}>
      {title ? <h2>{title}</h2> : null}
      {children}
    </section>
  );
}

// A definition list of label/value rows; values may be null while loading.
export function Facts({ rows }: { rows: Array<[string, ComponentChildren | null]> }) {
  return (
    <dl class="facts">
      {rows.map(([label, value]) => (
        <div class="fact" key={label}>
          <dt>{label}</dt>
          <dd>{value === null ? <span class="loading" aria-label="loading" /> : value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function Status({ text, tone }: { text: string; tone?: "ok" | "warn" | "error" }) {
  return (
    <p class={`status ${tone ?? ""}`} role="status">
      {text}
    </p>
  );
}
