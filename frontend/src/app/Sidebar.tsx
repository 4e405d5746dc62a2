import { isSignedIn } from "../account/session";
import { currentInstanceUrl } from "../host/instance";
import { isDesktop } from "../host/desktop";
import { Icon } from "../ui/Icon";
import { Link } from "../ui/Link";
import { chatNavigation } from "../screens/chat";
import { Avatar } from "../screens/chat/Avatar";
import { useSignedInName } from "./whoAmI";

interface Item {
  href: string;
  label: string;
  icon: string;
  match: (path: string) => boolean;
}

function items(): Item[] {
  const start: Item[] = isSignedIn()
    ? chatNavigation
    : [{ href: "/welcome", label: "Welcome", icon: "home", match: (p) => p === "/welcome" }];
  return [
    ...start,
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

// The signed-in account, at the top of every window.
function WhoAmI({ name }: { name: string }) {
  return (
    <Link href="/account" class="whoami" id="whoami" title={`Signed in as ${name}`}>
      <Avatar name={name} />
      <span class="whoami-name">{name}</span>
    </Link>
  );
}

export function Sidebar({ path }: { path: string }) {
  const name = useSignedInName();
  return (
    <nav class="sidebar" aria-label="Main">
      <div class="brand">
        <span class="logo" aria-hidden="true">
          T
        </span>
        <span>Tessivane</span>
      </div>
      {name ? <WhoAmI name={name} /> : null}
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
