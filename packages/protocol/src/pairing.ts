import * as v from 'valibot';
import { Capability, Grant } from './capability.ts';
import {
  Base64Url43,
  DeviceKind,
  Int,
  Jwk,
  LinkUrl,
  Platform,
  UnixMs,
  Url,
  UserSummary,
  Uuid,
  maxStr,
  minStr,
  rangeStr,
} from './common.ts';

/** The user code alphabet: base-20, no vowels and no digits, so codes cannot spell words or be misread. */
export const USER_CODE_ALPHABET = 'BCDFGHJKLMNPQRSTVWXZ';

export const UserCode = v.pipe(
  v.string(),
  v.regex(/^[BCDFGHJKLMNPQRSTVWXZ]{4}-[BCDFGHJKLMNPQRSTVWXZ]{4}$/, 'user code expected (XXXX-XXXX, base-20 alphabet)'),
);
export type UserCode = v.InferOutput<typeof UserCode>;

export const PairStart = v.object({
  proto: v.literal(1),
  kind: DeviceKind,
  name: rangeStr(1, 80),
  platform: Platform,
  platformVersion: v.optional(maxStr(40)),
  appVersion: rangeStr(1, 20),
  publicKeyJwk: Jwk,
  capabilitiesRequested: v.pipe(v.array(Capability), v.maxLength(10)),
  pairingNonce: v.optional(Base64Url43),
  nonceSignature: v.optional(v.string()),
});
export type PairStart = v.InferOutput<typeof PairStart>;

export const PairStartResponse = v.object({
  device_code: Base64Url43,
  user_code: UserCode,
  // Both are shown to the user as links to open.
  verification_uri: LinkUrl,
  verification_uri_complete: LinkUrl,
  expires_in: v.literal(300),
  interval: v.literal(5),
});
export type PairStartResponse = v.InferOutput<typeof PairStartResponse>;

export const PairToken = v.object({
  proto: v.literal(1),
  device_code: Base64Url43,
});
export type PairToken = v.InferOutput<typeof PairToken>;

export const PairTokenError = v.object({
  error: v.picklist(['authorization_pending', 'slow_down', 'expired_token', 'access_denied', 'invalid_grant']),
  interval: v.optional(Int),
});
export type PairTokenError = v.InferOutput<typeof PairTokenError>;

export const PairTokenSuccess = v.object({
  deviceId: Uuid,
  refreshToken: Base64Url43,
  accessToken: minStr(1),
  expiresIn: v.literal(3600),
  relayUrl: Url,
  grants: v.array(Grant),
  user: UserSummary,
});
export type PairTokenSuccess = v.InferOutput<typeof PairTokenSuccess>;

export const PairLookupResponse = v.object({
  kind: DeviceKind,
  name: v.string(),
  platform: v.nullable(Platform),
  platformVersion: v.nullable(v.string()),
  ipCity: v.nullable(v.string()),
  capabilitiesRequested: v.array(Capability),
  expiresAt: UnixMs,
});
export type PairLookupResponse = v.InferOutput<typeof PairLookupResponse>;

export const PairApprove = v.object({ user_code: UserCode });
export type PairApprove = v.InferOutput<typeof PairApprove>;

export const PairDeny = v.object({ user_code: UserCode });
export type PairDeny = v.InferOutput<typeof PairDeny>;

export const PairNonceResponse = v.object({
  nonce: Base64Url43,
  exp: UnixMs,
});
export type PairNonceResponse = v.InferOutput<typeof PairNonceResponse>;

// Messages between a service page and the browser extension.

export const QorHello = v.object({
  type: v.literal('qor.hello'),
  proto: v.literal(1),
});
export type QorHello = v.InferOutput<typeof QorHello>;

/** Never carries ids or tokens: any page may ask. */
export const QorHelloReply = v.object({
  type: v.literal('qor.hello'),
  proto: v.literal(1),
  version: maxStr(40),
  paired: v.boolean(),
});
export type QorHelloReply = v.InferOutput<typeof QorHelloReply>;

export const QorPairOffer = v.object({
  type: v.literal('qor.pair.offer'),
  proto: v.literal(1),
  nonce: Base64Url43,
});
export type QorPairOffer = v.InferOutput<typeof QorPairOffer>;

export const QorPairCode = v.object({
  type: v.literal('qor.pair.code'),
  userCode: UserCode,
});
export type QorPairCode = v.InferOutput<typeof QorPairCode>;

export const QorPairError = v.object({
  type: v.literal('qor.pair.error'),
  error: v.picklist(['already_paired', 'invalid_offer', 'pair_failed']),
});
export type QorPairError = v.InferOutput<typeof QorPairError>;

/** Everything a page may send to the extension. */
export const QorExternalRequest = v.variant('type', [QorHello, QorPairOffer]);
export type QorExternalRequest = v.InferOutput<typeof QorExternalRequest>;

/** Every reply of the extension. */
export const QorExternalReply = v.union([QorHelloReply, QorPairCode, QorPairError]);
export type QorExternalReply = v.InferOutput<typeof QorExternalReply>;

// Proof of possession of the device key.

export const DpopHeader = v.object({
  typ: v.literal('dpop+jwt'),
  alg: v.picklist(['EdDSA', 'ES256']),
  jwk: Jwk,
});
export type DpopHeader = v.InferOutput<typeof DpopHeader>;

export const DpopPayload = v.object({
  jti: minStr(16),
  htm: v.picklist(['GET', 'POST', 'PATCH', 'DELETE']),
  htu: Url,
  iat: Int,
  ath: v.optional(v.string()),
  nonce: v.optional(v.string()),
});
export type DpopPayload = v.InferOutput<typeof DpopPayload>;

export const AccessTokenClaims = v.object({
  sub: Uuid,
  uid: minStr(1),
  cnf: v.object({ jkt: minStr(1) }),
  scope: v.literal('device'),
  iat: Int,
  exp: Int,
  jti: minStr(16),
});
export type AccessTokenClaims = v.InferOutput<typeof AccessTokenClaims>;

export const TokenRefreshRequest = v.object({ refreshToken: Base64Url43 });
export type TokenRefreshRequest = v.InferOutput<typeof TokenRefreshRequest>;

export const TokenRefreshResponse = v.object({
  accessToken: minStr(1),
  refreshToken: Base64Url43,
  expiresIn: v.literal(3600),
});
export type TokenRefreshResponse = v.InferOutput<typeof TokenRefreshResponse>;

export const DeviceAuthError = v.object({
  error: v.picklist(['use_nonce', 'device_revoked', 'invalid_token', 'invalid_dpop']),
  nonce: v.optional(v.string()),
});
export type DeviceAuthError = v.InferOutput<typeof DeviceAuthError>;

/** A device row as every surface renders it. Nullable members must still be present. */
export const DeviceView = v.object({
  id: Uuid,
  kind: DeviceKind,
  name: v.string(),
  platform: v.nullable(Platform),
  platformVersion: v.nullable(v.string()),
  appVersion: v.nullable(v.string()),
  status: v.picklist(['active', 'revoked']),
  online: v.boolean(),
  lastSeenAt: v.nullable(UnixMs),
  lastIpCity: v.nullable(v.string()),
  skillsAdvertised: v.array(v.string()),
  createdAt: UnixMs,
});
export type DeviceView = v.InferOutput<typeof DeviceView>;

export const DeviceMeResponse = v.object({
  device: DeviceView,
  user: v.object({
    ...UserSummary.entries,
    automationPaused: v.optional(v.boolean()),
  }),
  grants: v.array(Grant),
  serverVersion: v.string(),
});
export type DeviceMeResponse = v.InferOutput<typeof DeviceMeResponse>;
