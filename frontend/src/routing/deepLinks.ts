// Links from outside (tessivane:// links handed over by a later launch, and
// the service's own https links) turned into the page's routes.

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const SELF_HOSTING_HOST: string = import.meta.env.VITE_SELF_HOSTING_HOST;

// A path to compare by: the scheme and "://" become "/", query and fragment
// go, trailing slashes go, and nothing at all is "/".
export function normaliseRoutePath(route: string): string {
  let path = route.replace(SCHEME, "/");
  const cut = path.search(/[?#]/);
  if (cut >= 0) path = path.slice(0, cut);
  path = path.replace(/\/+$/, "");
  return path === "" ? "/" : path;
}

function httpUrl(text: string): URL | null {
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:" ? url : null;
  } catch {
    return null;
  }
}

// "&host=..." telling the redeeming screen which instance the code is for.
function hostPart(link: string, query: URLSearchParams): string {
  const self = httpUrl(link);
  if (self) return "&host=" + encodeURIComponent("https://" + self.host);
  const named = httpUrl(query.get("host") ?? "");
  if (named) return "&host=" + encodeURIComponent(named.origin) + "&hostSource=scheme";
  return "";
}

function firstCode(query: URLSearchParams, ...names: string[]): string | null {
  for (const name of names) {
    const value = query.get(name);
    if (value) return value;
  }
  return null;
}

export function rewriteDeepLinkPath(link: string): string {
  try {
    const rest = link.replace(SCHEME, "/");
    const noFragment = rest.split("#")[0];
    const q = noFragment.indexOf("?");
    const path = q >= 0 ? noFragment.slice(0, q) : noFragment;
    const query = new URLSearchParams(q >= 0 ? noFragment.slice(q + 1) : "");
    const segments = path.split("/").filter(Boolean);
    const last = segments[segments.length - 1] ?? "";
    const code = (...names: string[]) => firstCode(query, ...names);
    const enc = encodeURIComponent;

    switch (last) {
      case "invite-redeem":
      case "connect": {
        const c = code("code", "co");
        return c ? "/redeem?code=" + enc(c) + hostPart(link, query) : link;
      }
      case "vault-accept":
      case "vault-connect": {
        const c = code("code", "co");
        return c ? "/vault/accept?code=" + enc(c) + hostPart(link, query) : link;
      }
      case "password-reset":
      case "doResetPwd": {
        const c = code("code", "ccd");
        return c ? "/reset-password?code=" + enc(c) : link;
      }
      case "hosting-claim": {
        const c = code("code");
        return c ? "/hosting/claim?code=" + enc(c) : link;
      }
    }
    const site = httpUrl(link);
    if (site && site.hostname === SELF_HOSTING_HOST && segments.length >= 2 && segments[segments.length - 2] === "claim") {
      return "/hosting/claim?code=" + enc(decodeURIComponent(last));
    }
    return link;
  } catch {
    return link;
  }
}
