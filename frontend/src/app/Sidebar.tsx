import { isSignedIn } from "../account/session";
import { currentInstanceUrl } from "../host/instance";
import { isDesktop } from "../host/desktop";
import { Icon } from "../ui/Icon";
import { Link } from "../ui/Link";

interface Item {
  href: string;
  label: string;
  icon: string;
  match: (path: string) => boolean;
}

function items(): Item[] {
  const start: Item = isSignedIn()
    ? { href: "/home", label: "Home", icon: "home", match: (p) => p === "/home" || p.startsWith("/chat/") }
    : { href: "/welcome", label: "Welcome", icon: "home", match: (p) => p === "/welcome" };
  return [
    start,
    { href: "/reader", label: "Reader", icon: "reader", match: (p) => p === "/reader" || p === "/(tabs)/browser" },
    { href: "/diagnostics", label: "Diagnostics", icon: "pulse", match: (p) => p === "/diagnostics" },
    { href: "/about", label: "About", icon: "info", match: (p) => p === "/about" },
  ];
}

function instanceHost(): string {
  try {
    return new URL(currentInstanceUrl()).host;
  } catch {
    return currentInstanceUrl();
  }
}

export function Sidebar({ path }: { path: string }) {
  return (
    <nav class="sidebar" aria-label="Main">
      <div class="brand">
        <span class="logo" aria-hidden="true">
          T
        </span>
        <span>Tessivane</span>
      </div>
      <ul class="nav">
        {items().map((item) => {
          const current = item.match(path);
          return (
            <li key={item.href}>
              <Link href={item.href} class={current ? "nav-item current" : "nav-item"} aria-current={current ? "page" : undefined}>
                <Icon name={item.icon} />
                {item.label}
              </Link>
            </li>
          );
        })}
      </ul>
      <div class="sidebar-foot">
        <span class={isDesktop() ? "dot on" : "dot"} aria-hidden="true" />
        <span class="muted" title={currentInstanceUrl()}>
          {instanceHost()}
        </span>
      </div>
    </nav>
  );
}
