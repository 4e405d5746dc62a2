// Reading the device behind a key package (RFC 9420, section 10): its
// signature public key and the identity of its basic credential. Used for
// safety numbers, which are derived from the devices' signature keys.

function b64decode(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function b64encode(bytes: Uint8Array): string {
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

class Reader {
  private at = 0;
  constructor(private readonly bytes: Uint8Array) {}
  u16(): number {
    if (this.at + 2 > this.bytes.length) throw new Error("short");
    const v = (this.bytes[this.at] << 8) | this.bytes[this.at + 1];
    this.at += 2;
    return v;
  }
  // The variable-length size of RFC 9000 section 16, as MLS uses it (1, 2 or 4 bytes).
  varint(): number {
    if (this.at >= this.bytes.length) throw new Error("short");
    const first = this.bytes[this.at];
    const size = 1 << (first >> 6);
    if (size === 8 || this.at + size > this.bytes.length) throw new Error("bad length");
    let v = first & 0x3f;
    for (let i = 1; i < size; i++) v = v * 256 + this.bytes[this.at + i];
    this.at += size;
    return v;
  }
  vector(): Uint8Array {
    const n = this.varint();
    if (this.at + n > this.bytes.length) throw new Error("short");
    const v = this.bytes.subarray(this.at, this.at + n);
    this.at += n;
    return v;
  }
}

export interface KeyPackageDevice {
  signatureKey: string;
  identity: string;
}

// Null when the bytes are not a key package with a basic credential.
export function keyPackageDevice(keyPackage: string): KeyPackageDevice | null {
  try {
    const r = new Reader(b64decode(keyPackage));
    r.u16(); // version
    r.u16(); // cipher suite
    r.vector(); // init key
    r.vector(); // encryption key
    const signatureKey = r.vector();
    if (r.u16() !== 1) return null; // basic credential
    const identity = new TextDecoder("utf-8", { fatal: true }).decode(r.vector());
    return { signatureKey: b64encode(signatureKey), identity };
  } catch {
    return null;
  }
}
