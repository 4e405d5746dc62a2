import { colourOf, initials } from "./format";

export function Avatar({ name }: { name: string }) {
  return (
    <span class="avatar" style={{ background: colourOf(name) }} aria-hidden="true">
      {initials(name || "?")}
    </span>
  );
}
