import { describe, expect, it } from 'vitest';
import { bytesToHex, canonicalHash, jcs, sha256, sha256Hex, utf8Encode } from './hash.ts';

// The platform digest serves only as a reference here; the package never uses it.
const platformHex = async (bytes: Uint8Array): Promise<string> =>
  bytesToHex(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>)));

const fromBits = (hex: string): number => {
  const view = new DataView(new ArrayBuffer(8));
  view.setBigUint64(0, BigInt('0x' + hex));
  return view.getFloat64(0);
};

describe('jcs', () => {
  it('matches the RFC 8785 primitive example', () => {
    const input = JSON.parse(
      '{"numbers":[333333333.33333329,1E30,4.50,2e-3,0.000000000000000000000000001],' +
        '"string":"\\u20ac$\\u000F\\u000aA\'\\u0042\\u0022\\u005c\\\\\\"\\/","literals":[null,true,false]}',
    );
    expect(jcs(input)).toBe(
      '{"literals":[null,true,false],"numbers":[333333333.3333333,1e+30,4.5,0.002,1e-27],' +
        '"string":"€$\\u000f\\nA\'B\\"\\\\\\\\\\"/"}',
    );
  });

  it('sorts members by UTF-16 code units as in the RFC 8785 sorting example', () => {
    const input = {
      '\u20ac': 'Euro Sign',
      '\r': 'Carriage Return',
      '\ufb33': 'Hebrew Letter Dalet With Dagesh',
      '1': 'One',
      '\ud83d\ude00': 'Emoji: Grinning Face',
      '\u0080': 'Control',
      '\u00f6': 'Latin Small Letter O With Diaeresis',
    };
    expect(jcs(input)).toBe(
      '{"\\r":"Carriage Return","1":"One","\u0080":"Control","\u00f6":"Latin Small Letter O With Diaeresis",' +
        '"\u20ac":"Euro Sign","\ud83d\ude00":"Emoji: Grinning Face","\ufb33":"Hebrew Letter Dalet With Dagesh"}',
    );
    // A name outside the BMP sorts before U+E000..U+FFFF, unlike code-point order.
    expect(jcs({ '\ue000': 1, '\ud800\udc00': 2 })).toBe('{"\ud800\udc00":2,"\ue000":1}');
  });

  it('sorts nested objects at every level and keeps array order', () => {
    expect(jcs({ b: 1, a: [1, null, true] })).toBe('{"a":[1,null,true],"b":1}');
    expect(jcs({ z: { y: [{ b: 2, a: 1 }], x: {} }, a: [] })).toBe('{"a":[],"z":{"x":{},"y":[{"a":1,"b":2}]}}');
  });

  it.each([
    ['0000000000000000', '0'],
    ['8000000000000000', '0'],
    ['0000000000000001', '5e-324'],
    ['8000000000000001', '-5e-324'],
    ['7fefffffffffffff', '1.7976931348623157e+308'],
    ['ffefffffffffffff', '-1.7976931348623157e+308'],
    ['4340000000000000', '9007199254740992'],
    ['c340000000000000', '-9007199254740992'],
    ['4430000000000000', '295147905179352830000'],
    ['44b52d02c7e14af5', '9.999999999999997e+22'],
    ['44b52d02c7e14af6', '1e+23'],
    ['44b52d02c7e14af7', '1.0000000000000001e+23'],
    ['444b1ae4d6e2ef4e', '999999999999999700000'],
    ['444b1ae4d6e2ef4f', '999999999999999900000'],
    ['444b1ae4d6e2ef50', '1e+21'],
    ['3eb0c6f7a0b5ed8c', '9.999999999999997e-7'],
    ['3eb0c6f7a0b5ed8d', '0.000001'],
    ['41b3de4355555553', '333333333.3333332'],
    ['41b3de4355555554', '333333333.33333325'],
    ['41b3de4355555555', '333333333.3333333'],
    ['41b3de4355555556', '333333333.3333334'],
    ['41b3de4355555557', '333333333.33333343'],
    ['becbf647612f3696', '-0.0000033333333333333333'],
    ['43143ff3c1cb0959', '1424953923781206.2'],
  ])('writes the double %s as %s', (bits, text) => {
    expect(jcs(fromBits(bits))).toBe(text);
  });

  it.each([
    [1.0, '1'],
    [1e21, '1e+21'],
    [0.0000001, '1e-7'],
    [-0, '0'],
  ])('writes %s as %s', (n, text) => {
    expect(jcs(n)).toBe(text);
  });

  it('rejects non-finite numbers, also deep inside', () => {
    for (const bad of [NaN, Infinity, -Infinity, { a: [1, NaN] }]) {
      expect(() => jcs(bad)).toThrow('jcs: non-finite number');
    }
  });

  it('escapes strings by the ECMAScript JSON rules', () => {
    expect(jcs('\u001f')).toBe('"\\u001f"');
    expect(jcs('\b\t\n\f\r"\\/')).toBe('"\\b\\t\\n\\f\\r\\"\\\\/"');
    expect(jcs('\u0000\u000b')).toBe('"\\u0000\\u000b"');
    expect(jcs('é\u2028\u2029😀')).toBe('"é\u2028\u2029😀"');
    // Lone surrogates are escaped, in lower case; a valid pair is not.
    expect(jcs('a\ud800b\uDC0F')).toBe('"a\\ud800b\\udc0f"');
    expect(jcs({ '\ud800': 1 })).toBe('{"\\ud800":1}');
  });

  it('leaves out absent members, writes absent array elements as null', () => {
    expect(jcs({ a: 1, b: undefined })).toBe('{"a":1}');
    expect(jcs([1, undefined, 3])).toBe('[1,null,3]');
    // eslint-disable-next-line no-sparse-arrays
    expect(jcs([1, , 3])).toBe('[1,null,3]');
    expect(canonicalHash({ a: 1, b: undefined })).toBe(canonicalHash({ a: 1 }));
    expect(canonicalHash([undefined])).toBe(canonicalHash([null]));
  });

  it('converts dates through toJSON and big integers to digit strings', () => {
    expect(jcs({ t: new Date(Date.UTC(2020, 0, 2)) })).toBe('{"t":"2020-01-02T00:00:00.000Z"}');
    expect(jcs({ n: 12345678901234567890n })).toBe('{"n":"12345678901234567890"}');
  });

  it('fails on values with no JSON form', () => {
    expect(() => jcs(undefined)).toThrow('jcs: unsupported value of type undefined');
    expect(() => jcs(() => 1)).toThrow('jcs: unsupported value of type function');
    expect(() => jcs({ a: Symbol('x') })).toThrow('jcs: unsupported value of type symbol');
    expect(() => jcs([() => 1])).toThrow('jcs: unsupported value of type function');
  });
});

describe('utf8Encode', () => {
  it('matches the platform encoder on well-formed text', () => {
    const s = 'aé€😀\u0000\u07ff\u0800\uffff\ud83d\ude00z';
    expect(Array.from(utf8Encode(s))).toEqual(Array.from(new TextEncoder().encode(s)));
  });

  it('writes a lone surrogate as the three-byte pattern of its value', () => {
    expect(bytesToHex(utf8Encode('\ud800'))).toBe('eda080');
    expect(bytesToHex(utf8Encode('x\udfff'))).toBe('78edbfbf');
    // A high surrogate followed by a non-surrogate stays lone.
    expect(bytesToHex(utf8Encode('\udbffA'))).toBe('edafbf41');
    // Reversed pair: two lone surrogates.
    expect(bytesToHex(utf8Encode('\udc00\ud800'))).toBe('edb080eda080');
  });
});

describe('sha256', () => {
  it.each([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [
      'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    ],
    [
      'abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu',
      'cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1',
    ],
  ])('hashes the FIPS 180 vector %j', (msg, digest) => {
    expect(sha256Hex(msg)).toBe(digest);
  });

  it('hashes a million "a"s', () => {
    expect(sha256Hex(new Uint8Array(1_000_000).fill(0x61))).toBe(
      'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0',
    );
  });

  it('agrees with the platform digest at every padding boundary', async () => {
    // Lengths around 55/56/64 bytes decide whether padding takes one block or two.
    const data = Uint8Array.from({ length: 300 }, (_, i) => (i * 131 + 7) & 0xff);
    for (let n = 0; n <= 300; n++) {
      const msg = data.slice(0, n);
      expect(bytesToHex(sha256(msg)), `length ${n}`).toBe(await platformHex(msg));
    }
  });

  it('is unaffected by an earlier call (scratch state is reset)', () => {
    const first = sha256Hex('abc');
    sha256Hex(new Uint8Array(1000).fill(1));
    expect(sha256Hex('abc')).toBe(first);
  });
});

describe('canonicalHash', () => {
  it('is the SHA-256 of the canonical UTF-8 text', async () => {
    const value = { b: 'é', a: [1, 2.5] };
    expect(canonicalHash(value)).toBe(await platformHex(new TextEncoder().encode('{"a":[1,2.5],"b":"é"}')));
    expect(canonicalHash(value)).toMatch(/^[0-9a-f]{64}$/);
  });

  it('hashes lone surrogates as their escapes, and other text as UTF-8', () => {
    expect(canonicalHash({ a: '\ud800' })).toBe(sha256Hex('{"a":"\\ud800"}'));
    expect(canonicalHash(['é😀'])).toBe(sha256Hex(new Uint8Array([0x5b, 0x22, 0xc3, 0xa9, 0xf0, 0x9f, 0x98, 0x80, 0x22, 0x5d])));
  });

  it('does not depend on member order', () => {
    expect(canonicalHash({ x: 1, y: { p: 1, q: 2 } })).toBe(canonicalHash({ y: { q: 2, p: 1 }, x: 1 }));
    expect(canonicalHash({ x: 1 })).not.toBe(canonicalHash({ x: 2 }));
  });
});
