// How times, sizes and people are written on the chat screens.

export function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

export function dayLabel(ms: number, now = Date.now()): string {
  const day = new Date(ms);
  const today = new Date(now);
  const start = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const diff = Math.round((start(today) - start(day)) / 86_400_000);
  if (diff === 0) return "Today";
  if (diff === 1) return "Yesterday";
  return day.toLocaleDateString(undefined, { weekday: diff < 7 ? "long" : undefined, day: "numeric", month: "long", year: day.getFullYear() === today.getFullYear() ? undefined : "numeric" });
}

// The time shown in the chat list: today's time, else the date.
export function listTime(ms: number, now = Date.now()): string {
  const label = dayLabel(ms, now);
  return label === "Today" ? timeOfDay(ms) : label === "Yesterday" ? label : new Date(ms).toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

export function byteSize(n: number): string {
  if (n < 1024) return n + " B";
  const units = ["KB", "MB", "GB", "TB"];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return (v < 10 ? v.toFixed(1) : Math.round(v).toString()) + " " + units[i];
}

// A steady colour per name, from a small set that reads on the dark theme.
const COLOURS = ["#6ea8ff", "#8b6cff", "#5fd39a", "#f1c25b", "#ff9f6e", "#ff7aa8", "#4fd1d9", "#b4d96a"];

export function colourOf(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) >>> 0;
  return COLOURS[h % COLOURS.length];
}

export function initials(name: string): string {
  const parts = name.split(/[\s._-]+/).filter(Boolean);
  const letters = parts.length > 1 ? parts[0][0] + parts[1][0] : name.slice(0, 2);
  return letters.toUpperCase();
}
