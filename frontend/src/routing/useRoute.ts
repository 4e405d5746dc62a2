import { useEffect, useState } from "preact/hooks";
import { currentPath, subscribe } from "./history";

export interface RouteState {
  path: string;
  query: URLSearchParams;
}

function read(): RouteState {
  return { path: currentPath(), query: new URLSearchParams(typeof location === "undefined" ? "" : location.search) };
}

// The current route, re-read at every navigation.
export function useRoute(): RouteState {
  const [route, setRoute] = useState(read);
  useEffect(() => subscribe(() => setRoute(read())), []);
  return route;
}
