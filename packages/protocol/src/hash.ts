// The content hash shared by every surface: canonical JSON (RFC 8785), UTF-8,
// SHA-256, lower-case hex. Everything here is synchronous so a component can
// hash the preview it is rendering, and SHA-256 is written out by hand so it
// also runs where no platform crypto is available.

// ---------------------------------------------------------------------------
// Canonical JSON

/** The canonical JSON text of a value (RFC 8785). Throws on values with no JSON form. */
export function jcs(value: unknown): string {
  if (value === undefined) throw new TypeError('jcs: unsupported value of type undefined');
  return write(value);
}

function write(value: unknown): string {
  switch (typeof value) {
    case 'string':
      // ECMAScript's JSON string rules are the canonical ones: \b \t \n \f \r,
      // \u00xx for other controls, lone surrogates as \udxxx, the rest verbatim.
      return JSON.stringify(value);
    case 'number':
      if (!Number.isFinite(value)) throw new RangeError('jcs: non-finite number');
      // Number-to-string is already the shortest round-trip form, and -0 prints as 0.
      return String(value);
    case 'boolean':
      return value ? 'true' : 'false';
    case 'bigint':
      return '"' + value.toString() + '"';
    case 'object':
      if (value === null) return 'null';
      if (Array.isArray(value)) return writeArray(value);
      if (typeof (value as { toJSON?: unknown }).toJSON === 'function') {
        return jcs((value as { toJSON: (key: string) => unknown }).toJSON(''));
      }
      return writeObject(value as Record<string, unknown>);
    default:
      throw new TypeError('jcs: unsupported value of type ' + typeof value);
  }
}

function writeArray(arr: readonly unknown[]): string {
  const n = arr.length;
  if (n === 0) return '[]';
  let out = '[';
  for (let i = 0; i < n; i++) {
    const item = arr[i];
    if (i > 0) out += ',';
    out += item === undefined ? 'null' : write(item);
  }
  return out + ']';
}

function writeObject(obj: Record<string, unknown>): string {
  // The default sort compares UTF-16 code units, which is the order required.
  const keys = Object.keys(obj).sort();
  let out = '{';
  let first = true;
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i]!;
    const item = obj[key];
    if (item === undefined) continue;
    if (!first) out += ',';
    first = false;
    out += JSON.stringify(key) + ':' + write(item);
  }
  return out + '}';
}

// ---------------------------------------------------------------------------
// UTF-8 and hex

/**
 * UTF-8 bytes of a string. A lone surrogate is written as the three-byte
 * pattern of its own value rather than U+FFFD, so the bytes stay a function
 * of the code units (TextEncoder would not do that).
 */
export function utf8Encode(s: string): Uint8Array {
  const n = s.length;
  const out = new Uint8Array(n * 3);
  let j = 0;
  for (let i = 0; i < n; i++) {
    let c = s.charCodeAt(i);
    if (c < 0x80) {
      out[j++] = c;
      continue;
    }
    if (c < 0x800) {
      out[j++] = 0xc0 | (c >> 6);
      out[j++] = 0x80 | (c & 0x3f);
      continue;
    }
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < n) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
        i++;
        out[j++] = 0xf0 | (c >> 18);
        out[j++] = 0x80 | ((c >> 12) & 0x3f);
        out[j++] = 0x80 | ((c >> 6) & 0x3f);
        out[j++] = 0x80 | (c & 0x3f);
        continue;
      }
    }
    out[j++] = 0xe0 | (c >> 12);
    out[j++] = 0x80 | ((c >> 6) & 0x3f);
    out[j++] = 0x80 | (c & 0x3f);
  }
  // A copy, so the result does not carry the oversized buffer with it.
  return j === out.length ? out : out.slice(0, j);
}

const HEX_PAIRS: string[] = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

/** Lower-case hex, two digits a byte. */
export function bytesToHex(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i++) out += HEX_PAIRS[bytes[i]!]!;
  return out;
}

// ---------------------------------------------------------------------------
// SHA-256 (FIPS 180-4)

const K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

const H0 = new Int32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);

// Scratch space reused by every call: the message schedule, the running state
// and the padded tail. sha256 never calls out while it holds them, so reuse
// within one JavaScript realm is safe, and no block allocates anything.
const W = new Int32Array(64);
const H = new Int32Array(8);
const TAIL = new Uint8Array(128);

/** Compresses the 64-byte blocks in bytes[off, end) into H. Words are kept as signed 32-bit ints. */
function blocks(bytes: Uint8Array, off: number, end: number): void {
  let h0 = H[0]!, h1 = H[1]!, h2 = H[2]!, h3 = H[3]!, h4 = H[4]!, h5 = H[5]!, h6 = H[6]!, h7 = H[7]!;
  for (; off < end; off += 64) {
    for (let t = 0, o = off; t < 16; t++, o += 4) {
      W[t] = (bytes[o]! << 24) | (bytes[o + 1]! << 16) | (bytes[o + 2]! << 8) | bytes[o + 3]!;
    }
    for (let t = 16; t < 64; t++) {
      const w15 = W[t - 15]!;
      const w2 = W[t - 2]!;
      const s0 = ((w15 >>> 7) | (w15 << 25)) ^ ((w15 >>> 18) | (w15 << 14)) ^ (w15 >>> 3);
      const s1 = ((w2 >>> 17) | (w2 << 15)) ^ ((w2 >>> 19) | (w2 << 13)) ^ (w2 >>> 10);
      W[t] = (s1 + W[t - 7]! + s0 + W[t - 16]!) | 0;
    }
    let a = h0, b = h1, c = h2, d = h3, e = h4, f = h5, g = h6, h = h7;
    for (let t = 0; t < 64; t++) {
      const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const ch = g ^ (e & (f ^ g));
      const t1 = (h + S1 + ch + K[t]! + W[t]!) | 0;
      const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const maj = (a & b) ^ (c & (a ^ b));
      const t2 = (S0 + maj) | 0;
      h = g;
      g = f;
      f = e;
      e = (d + t1) | 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) | 0;
    }
    h0 = (h0 + a) | 0;
    h1 = (h1 + b) | 0;
    h2 = (h2 + c) | 0;
    h3 = (h3 + d) | 0;
    h4 = (h4 + e) | 0;
    h5 = (h5 + f) | 0;
    h6 = (h6 + g) | 0;
    h7 = (h7 + h) | 0;
  }
  H[0] = h0;
  H[1] = h1;
  H[2] = h2;
  H[3] = h3;
  H[4] = h4;
  H[5] = h5;
  H[6] = h6;
  H[7] = h7;
}

/** The 32-byte SHA-256 digest of `bytes`. */
export function sha256(bytes: Uint8Array): Uint8Array {
  H.set(H0);
  const n = bytes.length;
  const full = n - (n % 64);
  blocks(bytes, 0, full);

  // Padding: 0x80, zeros, then the bit length as a 64-bit big-endian number.
  const rest = n - full;
  const tailLen = rest < 56 ? 64 : 128;
  TAIL.fill(0);
  TAIL.set(bytes.subarray(full), 0);
  TAIL[rest] = 0x80;
  const bitsHi = Math.floor(n / 0x20000000); // the high word of n * 8
  const bitsLo = (n * 8) >>> 0;
  TAIL[tailLen - 8] = bitsHi >>> 24;
  TAIL[tailLen - 7] = bitsHi >>> 16;
  TAIL[tailLen - 6] = bitsHi >>> 8;
  TAIL[tailLen - 5] = bitsHi;
  TAIL[tailLen - 4] = bitsLo >>> 24;
  TAIL[tailLen - 3] = bitsLo >>> 16;
  TAIL[tailLen - 2] = bitsLo >>> 8;
  TAIL[tailLen - 1] = bitsLo;
  blocks(TAIL, 0, tailLen);

  const out = new Uint8Array(32);
  for (let i = 0; i < 8; i++) {
    const w = H[i]!;
    out[i * 4] = w >>> 24;
    out[i * 4 + 1] = w >>> 16;
    out[i * 4 + 2] = w >>> 8;
    out[i * 4 + 3] = w;
  }
  return out;
}

/** SHA-256 in lower-case hex; a string is hashed as its UTF-8 bytes. */
export function sha256Hex(input: string | Uint8Array): string {
  return bytesToHex(sha256(typeof input === 'string' ? utf8Encode(input) : input));
}

// Canonical JSON never holds a lone surrogate (the engine's JSON string rules
// escape them), and on well-formed text the platform encoder gives the same
// bytes as utf8Encode, faster. Checked once in case an engine predates those rules.
const textEncoder =
  typeof TextEncoder === 'function' && JSON.stringify('\ud800') === '"\\ud800"' ? new TextEncoder() : undefined;

/** The content hash of a JSON value: SHA-256 of its canonical JSON, in hex. */
export function canonicalHash(value: unknown): string {
  const text = jcs(value);
  return bytesToHex(sha256(textEncoder ? textEncoder.encode(text) : utf8Encode(text)));
}
