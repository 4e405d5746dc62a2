// What the fake instance reads of a key package, as the real one does: the
// credential's identity, the leaf's signature key, the lifetime and whether
// it carries the last-resort extension. Reads the KeyPackage structure of
// RFC 9420 (section 10) as the agent makes it, and the short stand-in that
// the fake MLS makes (no lifetime: it never ends).
import { identityOf, isLastResortPackage } from "./fakeMls";

export interface KeyPackageFacts {
  identity: string;
  signatureKey: string;
  lastResort: boolean;
  // Seconds since the epoch; null for the fake MLS's stand-in.
  notAfter: number | null;
}

const LAST_RESORT = 0x000a;
const BASIC = 1;
const FROM_KEY_PACKAGE = 1;

class Reader {
  at = 0;
  constructor(readonly bytes: Uint8Array) {}
  take(n: number): Uint8Array {
    if (this.at + n > this.bytes.length) throw new Error("short");
    const out = this.bytes.subarray(this.at, this.at + n);
    this.at += n;
    return out;
  }
  uint(n: number): number {
    let v = 0;
    for (const b of this.take(n)) v = v * 256 + b;
    return v;
  }
  // The variable-length size of RFC 9000 section 16 as MLS uses it.
  vector(): Uint8Array {
    const first = this.bytes[this.at];
    if (first === undefined) throw new Error("short");
    const size = 1 << (first >> 6);
    if (size === 8) throw new Error("bad length");
    const head = this.take(size);
    let n = head[0] & 0x3f;
    for (let i = 1; i < size; i++) n = n * 256 + head[i];
    return this.take(n);
  }
}

const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));

function extensionTypes(list: Uint8Array): number[] {
  const r = new Reader(list);
  const types: number[] = [];
  while (r.at < list.length) {
    types.push(r.uint(2));
    r.vector();
  }
  return types;
}

function readFull(bytes: Uint8Array): KeyPackageFacts {
  const r = new Reader(bytes);
  if (r.uint(2) !== 1) throw new Error("not MLS 1.0");
  if (r.uint(2) !== 1) throw new Error("cipher suite other than 1");
  r.vector(); // init key
  r.vector(); // encryption key
  const signatureKey = b64(r.vector());
  if (r.uint(2) !== BASIC) throw new Error("credential not basic");
  const identity = new TextDecoder("utf-8", { fatal: true }).decode(r.vector());
  for (let i = 0; i < 5; i++) r.vector(); // capabilities
  if (r.uint(1) !== FROM_KEY_PACKAGE) throw new Error("leaf not from a key package");
  r.uint(8); // not before
  const notAfter = r.uint(8);
  r.vector(); // leaf extensions
  r.vector(); // leaf signature
  const extensions = extensionTypes(r.vector());
  r.vector(); // signature
  if (r.at !== bytes.length) throw new Error("trailing bytes");
  return { identity, signatureKey, lastResort: extensions.includes(LAST_RESORT), notAfter };
}

// Null when the bytes are neither.
export function keyPackageFacts(keyPackage: string): KeyPackageFacts | null {
  let bytes: Uint8Array;
  try {
    bytes = Uint8Array.from(atob(keyPackage), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
  try {
    return readFull(bytes);
  } catch {
    try {
      const r = new Reader(bytes);
      r.take(4);
      r.vector();
      r.vector();
      const signatureKey = b64(r.vector());
      return { identity: identityOf(keyPackage), signatureKey, lastResort: isLastResortPackage(keyPackage), notAfter: null };
    } catch {
      return null;
    }
  }
}
