// The page's screens by route. Features add their screens here; the first
// pattern that matches the path wins.
import type { RouteEntry } from "../routing/routeTypes";
import { AboutScreen } from "../screens/AboutScreen";
import { chatRoutes } from "../screens/chat";
import { DiagnosticsScreen } from "../screens/DiagnosticsScreen";
import { LaunchScreen } from "../screens/LaunchScreen";
import { LinkScreen } from "../screens/LinkScreen";
import { ReaderScreen } from "../screens/ReaderScreen";
import { WelcomeScreen } from "../screens/WelcomeScreen";

export const routes: RouteEntry[] = [
  ...chatRoutes,
  { pattern: "/", title: "Starting", screen: LaunchScreen },
  { pattern: "/welcome", title: "Welcome", screen: WelcomeScreen },
  { pattern: "/reader", title: "Reader", screen: ReaderScreen },
  { pattern: "/(tabs)/browser", title: "Reader", screen: ReaderScreen },
  { pattern: "/about", title: "About", screen: AboutScreen },
  { pattern: "/diagnostics", title: "Diagnostics", screen: DiagnosticsScreen },
  { pattern: "/redeem", title: "Invitation", screen: LinkScreen },
  { pattern: "/vault/accept", title: "Shared vault", screen: LinkScreen },
  { pattern: "/reset-password", title: "Reset password", screen: LinkScreen },
  { pattern: "/hosting/claim", title: "Claim your instance", screen: LinkScreen },
];
