// What a route is and what its screen receives. A leaf: screens and the
// route table both use it, and neither needs the other for it.
import type { ComponentType } from "preact";
import type { Params } from "./match";

export interface ScreenProps {
  params: Params;
  query: URLSearchParams;
}

export interface RouteEntry {
  pattern: string;
  title: string;
  screen: ComponentType<ScreenProps>;
}
