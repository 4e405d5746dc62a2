// The account namespace names one signed-in account on one instance; the
// keystore token is its file-name-safe form that the host's MLS keystore
// uses. Both are derived anew at each use, so they follow the instance and
// the user as they change.

// host (with port) + "#" + user id, or "anon"; an unparsable instance URL
// gives an empty host part.
export function accountNamespace(instanceUrl: string, userId: string | null): string {
  let host = "";
  try {
    host = new URL(instanceUrl).host;
  } catch {
    host = "";
  }
  return host + "#" + (userId ? userId : "anon");
}

// djb2 with XOR over UTF-16 code units, as 8 hex digits.
export function namespaceHash(text: string): string {
  let hash = 5381;
  for (let i = 0; i < text.length; i++) {
    hash = (Math.imul(hash, 33) ^ text.charCodeAt(i)) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

export function keystoreNamespaceToken(namespace: string): string {
  const safe = namespace.replace(/[^A-Za-z0-9._-]/g, "_").slice(0, 64);
  return safe + "-" + namespaceHash(namespace);
}
