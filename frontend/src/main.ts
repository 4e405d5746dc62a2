import { desktopPing, desktopSetWindowTitle, desktopVersion, isDesktop, onDesktopNavigate } from "./desktop";
import "./style.css";

function show(id: string, text: string): void {
  const el = document.getElementById(id);
  if (el) el.textContent = text;
}

async function start(): Promise<void> {
  if (!isDesktop()) {
    show("version", "not running on desktop");
    return;
  }
  onDesktopNavigate((route) => show("route", route));
  const version = await desktopVersion();
  show("version", version ?? "unknown");
  try {
    const reply = await desktopPing("page");
    show("ping", reply);
    desktopSetWindowTitle(reply);
  } catch (e) {
    show("ping", "failed: " + String(e));
  }
}

void start();
