// A button for something that cannot be taken back: the first press asks
// once, in place, what will happen; the second carries it out.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export interface ConfirmButtonProps {
  children: ComponentChildren;
  // What will happen, as a question.
  question: string;
  // The button that carries it out, and the one that keeps things as they are.
  confirm: string;
  cancel?: string;
  onConfirm: () => void | Promise<void>;
  disabled?: boolean;
  class?: string;
  id?: string;
  label?: string;
  data?: Record<string, string>;
}

export function ConfirmButton(props: ConfirmButtonProps) {
  const [asking, setAsking] = useState(false);
  const yes = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (asking) yes.current?.focus();
  }, [asking]);
  const dataAttributes = Object.fromEntries(Object.entries(props.data ?? {}).map(([k, v]) => ["data-" + k, v]));
  if (!asking) {
    return (
      <button class={props.class ?? "button danger"} id={props.id} aria-label={props.label} disabled={props.disabled} onClick={() => setAsking(true)} {...dataAttributes}>
        {props.children}
      </button>
    );
  }
  return (
    <span class="confirm" role="alertdialog" aria-label={props.question}>
      <span class="confirm-question">{props.question}</span>
      <button
        class="button danger small"
        id="confirm-yes"
        ref={yes}
        onClick={() => {
          setAsking(false);
          void props.onConfirm();
        }}
      >
        {props.confirm}
      </button>
      <button class="button small" id="confirm-no" onClick={() => setAsking(false)}>
        {props.cancel ?? "Cancel"}
      </button>
    </span>
  );
}
