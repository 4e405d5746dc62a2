// Light or dark: the desktop's preference (the page's prefers-color-scheme,
// which the window follows from the desktop), or the person's own choice,
// kept for this profile. The window's dialogs are told the same choice.
import { desktopSetWindowTheme } from "../host/desktop";
import { browserStorage } from "../platform/browserStorage";

export type ThemeChoice = "system" | "light" | "dark";
export const THEME_KEY = "theme_choice_v1";

const listeners = new Set<() => void>();

export function themeChoice(): ThemeChoice {
  const stored = browserStorage.get(THEME_KEY);
  return stored === "light" || stored === "dark" ? stored : "system";
}

function systemDark(): MediaQueryList | null {
  return typeof matchMedia === "function" ? matchMedia("(prefers-color-scheme: dark)") : null;
}

// The theme in use now.
export function currentTheme(): "light" | "dark" {
  const choice = themeChoice();
  if (choice !== "system") return choice;
  return systemDark()?.matches ? "dark" : "light";
}

function apply(): void {
  const theme = currentTheme();
  const root = document.documentElement;
  root.dataset.theme = theme;
  document.querySelector('meta[name="color-scheme"]')?.setAttribute("content", theme);
  for (const l of [...listeners]) l();
}

export function setThemeChoice(choice: ThemeChoice): void {
  if (choice === "system") browserStorage.remove(THEME_KEY);
  else browserStorage.set(THEME_KEY, choice);
  desktopSetWindowTheme(choice);
  apply();
}

export function onThemeChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

let started = false;

// At page start: applies the theme and follows the desktop's changes.
export function startTheme(): void {
  if (started) return;
  started = true;
  desktopSetWindowTheme(themeChoice());
  systemDark()?.addEventListener("change", () => {
    if (themeChoice() === "system") apply();
  });
  apply();
}
