// The chat screens and their routes, for the page's router.
import type { RouteEntry } from "../../routing/routeTypes";
import { AccountScreen } from "./AccountScreen";
import { ChatsScreen } from "./ChatsScreen";
import { ContactScreen } from "./ContactScreen";
import { EarlierChatScreen } from "./EarlierChats";
import { NewChatScreen } from "./NewChatScreen";
import { PeopleScreen } from "./PeopleScreen";
import { SearchScreen } from "./SearchScreen";
import { VaultScreen } from "./VaultScreen";

export { SignInCard } from "./SignInCard";

export const chatRoutes: RouteEntry[] = [
  { pattern: "/home", title: "Chats", screen: ChatsScreen },
  { pattern: "/chat/:kind/:id", title: "Chat", screen: ChatsScreen },
  { pattern: "/chat/:kind/:id/people", title: "People", screen: PeopleScreen },
  { pattern: "/chats/new", title: "New chat", screen: NewChatScreen },
  { pattern: "/search", title: "Search", screen: SearchScreen },
  { pattern: "/chats/earlier/:n/:cid", title: "Earlier chat", screen: EarlierChatScreen },
  { pattern: "/contact/:cid/:uid", title: "Safety number", screen: ContactScreen },
  { pattern: "/files", title: "Files", screen: VaultScreen },
  { pattern: "/account", title: "Account", screen: AccountScreen },
];

// Where the sidebar takes a signed-in person.
export const chatNavigation = [
  { href: "/home", label: "Chats", icon: "chat", match: (p: string) => p === "/home" || p.startsWith("/chat") || p.startsWith("/contact/") || p === "/search" },
  { href: "/files", label: "Files", icon: "files", match: (p: string) => p === "/files" },
  { href: "/account", label: "Account", icon: "user", match: (p: string) => p === "/account" },
];
