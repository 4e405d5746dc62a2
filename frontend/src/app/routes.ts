// The page's screens by route. Features add their screens here; the first
// pattern that matches the path wins.
import type { ComponentType } from "preact";
import type { Params } from "../routing/match";
import { AboutScreen } from "../screens/AboutScreen";
import { ChatScreen } from "../screens/ChatScreen";
import { DiagnosticsScreen } from "../screens/DiagnosticsScreen";
import { HomeScreen } from "../screens/HomeScreen";
import { LaunchScreen } from "../screens/LaunchScreen";
import { LinkScreen } from "../screens/LinkScreen";
import { ReaderScreen } from "../screens/ReaderScreen";
import { WelcomeScreen } from "../screens/WelcomeScreen";

export interface ScreenProps {
  params: Params;
  query: URLSearchParams;
}

export interface RouteEntry {
  pattern: string;
  title: string;
  screen: ComponentType<ScreenProps>;
}

export const routes: RouteEntry[] = [
  { pattern: "/", title: "Starting", screen: LaunchScreen },
  { pattern: "/welcome", title: "Welcome", screen: WelcomeScreen },
  { pattern: "/home", title: "Home", screen: HomeScreen },
  { pattern: "/chat/:kind/:id", title: "Chat", screen: ChatScreen },
  { pattern: "/reader", title: "Reader", screen: ReaderScreen },
  { pattern: "/(tabs)/browser", title: "Reader", screen: ReaderScreen },
  { pattern: "/about", title: "About", screen: AboutScreen },
  { pattern: "/diagnostics", title: "Diagnostics", screen: DiagnosticsScreen },
  { pattern: "/redeem", title: "Invitation", screen: LinkScreen },
  { pattern: "/vault/accept", title: "Shared vault", screen: LinkScreen },
  { pattern: "/reset-password", title: "Reset password", screen: LinkScreen },
  { pattern: "/hosting/claim", title: "Claim your instance", screen: LinkScreen },
];
