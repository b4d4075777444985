import * as v from 'valibot';

// Scalars and small records shared by every protocol record.
//
// House rules that every schema in this package keeps:
// - `v.object` drops members it does not list; only `Jwk` keeps them.
// - `v.optional` means "may be absent"; `null` passes only through `v.nullable`.
// - `v.maxLength` counts `.length`, i.e. UTF-16 code units, which is what the
//   other surfaces count too.
// - every number goes through `v.finite()` (`v.number()` alone takes Infinity),
//   and integers through `v.safeInteger()` (within ±(2^53 − 1)).

/** Any finite number. */
export const FiniteNumber = v.pipe(v.number(), v.finite());

/** An integer within ±(2^53 − 1). */
export const Int = v.pipe(v.number(), v.finite(), v.safeInteger());

/** An integer ≥ 0. */
export const NonNegativeInt = v.pipe(v.number(), v.finite(), v.safeInteger(), v.minValue(0));

/** An integer ≥ 1. */
export const PositiveInt = v.pipe(v.number(), v.finite(), v.safeInteger(), v.minValue(1));

/** A string of at most `max` UTF-16 code units. */
export const maxStr = (max: number) => v.pipe(v.string(), v.maxLength(max));

/** A string of `min` to `max` UTF-16 code units. */
export const rangeStr = (min: number, max: number) => v.pipe(v.string(), v.minLength(min), v.maxLength(max));

/** A string of at least `min` UTF-16 code units. */
export const minStr = (min: number) => v.pipe(v.string(), v.minLength(min));

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const NIL_UUID = '00000000-0000-0000-0000-000000000000';
const MAX_UUID = 'ffffffff-ffff-ffff-ffff-ffffffffffff';

/** UUID versions 1 to 8 with the RFC variant, plus the nil and max UUIDs, either case. */
export const Uuid = v.pipe(
  v.string(),
  v.check(
    (s) => UUID_RE.test(s) || s === NIL_UUID || s.toLowerCase() === MAX_UUID,
    (issue) => `Invalid UUID: Received ${issue.received}`,
  ),
);
export type Uuid = v.InferOutput<typeof Uuid>;

/** A message id: 26 Crockford base-32 digits, either case. */
export const Ulid = v.pipe(v.string(), v.regex(/^[0-9A-HJKMNP-TV-Z]{26}$/i, 'ULID expected'));
export type Ulid = v.InferOutput<typeof Ulid>;

/** A SHA-256 digest as 64 lower-case hexadecimal digits. */
export const Hex64 = v.pipe(v.string(), v.regex(/^[0-9a-f]{64}$/, 'hex sha256 expected'));
export type Hex64 = v.InferOutput<typeof Hex64>;

/** 32 random bytes as unpadded base64url. */
export const Base64Url43 = v.pipe(v.string(), v.regex(/^[A-Za-z0-9_-]{43}$/, 'base64url(32 bytes) expected'));
export type Base64Url43 = v.InferOutput<typeof Base64Url43>;

/** Unix time in milliseconds. */
export const UnixMs = NonNegativeInt;
export type UnixMs = v.InferOutput<typeof UnixMs>;

const TAB_NL_CR = /[\t\n\r]/g;

const canParseUrl = (s: string): boolean => {
  try {
    new URL(s);
    return true;
  } catch {
    return false;
  }
};

/**
 * An absolute URL of any scheme. The URL parser ignores tab, line feed and
 * carriage return inside an address; removing them here means the value we
 * keep is the one every surface ends up opening.
 */
export const Url = v.pipe(
  v.string(),
  v.transform((s) => s.replace(TAB_NL_CR, '').trim()),
  v.check(canParseUrl, (issue) => `Invalid URL: Received ${issue.received}`),
);
export type Url = v.InferOutput<typeof Url>;

/**
 * A `Url` that a page may render as a link or open: only http and https.
 * A bare `Url` would let `javascript:` or `data:` addresses through to an href.
 */
export const LinkUrl = v.pipe(
  Url,
  v.check((s) => /^https?:$/i.test(new URL(s).protocol), 'http or https URL expected'),
);
export type LinkUrl = v.InferOutput<typeof LinkUrl>;

export const DeviceKind = v.picklist(['browser_extension', 'desktop']);
export type DeviceKind = v.InferOutput<typeof DeviceKind>;

export const Platform = v.picklist(['chrome', 'edge', 'firefox', 'windows', 'macos', 'linux']);
export type Platform = v.InferOutput<typeof Platform>;

export const Theme = v.picklist(['light', 'dark', 'system']);
export type Theme = v.InferOutput<typeof Theme>;

export const Surface = v.picklist(['web', 'extension', 'desktop']);
export type Surface = v.InferOutput<typeof Surface>;

export const RunsOn = v.picklist(['browser_extension', 'desktop', 'worker']);
export type RunsOn = v.InferOutput<typeof RunsOn>;

/** A device's public key. Open: members beyond the listed ones are kept. */
export const Jwk = v.pipe(
  v.looseObject({
    kty: v.picklist(['OKP', 'EC']),
    crv: v.picklist(['Ed25519', 'P-256']),
    x: minStr(1),
    y: v.optional(minStr(1)),
    alg: v.optional(v.picklist(['EdDSA', 'ES256'])),
    use: v.optional(v.literal('sig')),
    kid: v.optional(maxStr(80)),
    key_ops: v.optional(v.array(v.string())),
    ext: v.optional(v.boolean()),
  }),
  // Any `d`, even an empty one, means someone handed us a private key.
  v.check((k) => !('d' in k), 'public JWK only: private member `d` is not allowed'),
  v.check(
    (k) => (k.kty === 'OKP' ? k.crv === 'Ed25519' : k.crv === 'P-256' && typeof k.y === 'string'),
    'OKP keys must be Ed25519; EC keys must be P-256 with `y`',
  ),
);
export type Jwk = v.InferOutput<typeof Jwk>;

export const UserSummary = v.object({
  displayName: maxStr(120),
  theme: Theme,
});
export type UserSummary = v.InferOutput<typeof UserSummary>;

/**
 * A JSON object of any shape (arrays excluded), validated to a fresh empty
 * record. `v.object({})` alone would take an array for an object.
 */
export const EmptyRecord = v.pipe(
  v.custom<Record<string, never>>(
    (x) => typeof x === 'object' && x !== null && !Array.isArray(x),
    (issue) => `Invalid type: Expected Object but received ${issue.received}`,
  ),
  v.transform((): Record<string, never> => ({})),
);
