import * as v from 'valibot';
import { describe, expect, it } from 'vitest';
import { DeviceView, PairStart, PairStartResponse, QorExternalReply, QorExternalRequest, UserCode } from './pairing.ts';

const ID = 'f47ac10b-58cc-4372-a567-0e02b2c3d479';
const TOKEN = 'x'.repeat(43);
const ok = (schema: v.GenericSchema, value: unknown) => v.safeParse(schema, value).success;

describe('UserCode', () => {
  it.each([
    ['BCDF-GHJK', true],
    ['XZXZ-QRST', true],
    ['BCAF-GHJK', false], // vowel
    ['BCD1-GHJK', false], // digit
    ['bcdf-ghjk', false],
    ['BCDFGHJK', false],
    ['BCDF GHJK', false],
    ['BCDF-GHJKL', false],
  ])('%s → %s', (code, accepted) => {
    const result = v.safeParse(UserCode, code);
    expect(result.success).toBe(accepted);
    if (!accepted) expect(result.issues?.[0]?.message).toBe('user code expected (XXXX-XXXX, base-20 alphabet)');
  });
});

describe('pairing records', () => {
  const start = {
    proto: 1,
    kind: 'desktop',
    name: 'Work laptop',
    platform: 'linux',
    appVersion: '1.1.5',
    publicKeyJwk: { kty: 'OKP', crv: 'Ed25519', x: 'abc' },
    capabilitiesRequested: ['fs.find', 'fs.read'],
  };

  it('PairStart limits name and requested capabilities', () => {
    expect(ok(PairStart, start)).toBe(true);
    expect(ok(PairStart, { ...start, name: 'n'.repeat(80), capabilitiesRequested: Array(10).fill('fs.find') })).toBe(true);
    expect(ok(PairStart, { ...start, name: 'n'.repeat(81) })).toBe(false);
    expect(ok(PairStart, { ...start, name: '' })).toBe(false);
    expect(ok(PairStart, { ...start, capabilitiesRequested: Array(11).fill('fs.find') })).toBe(false);
    expect(ok(PairStart, { ...start, publicKeyJwk: { ...start.publicKeyJwk, d: 'secret' } })).toBe(false);
  });

  it('PairStartResponse fixes lifetime and interval and takes only http(s) pages', () => {
    const res = {
      device_code: TOKEN,
      user_code: 'BCDF-GHJK',
      verification_uri: 'https://qor.example/devices/pair',
      verification_uri_complete: 'https://qor.example/devices/pair?code=BCDF-GHJK',
      expires_in: 300,
      interval: 5,
    };
    expect(ok(PairStartResponse, res)).toBe(true);
    expect(ok(PairStartResponse, { ...res, expires_in: 600 })).toBe(false);
    expect(ok(PairStartResponse, { ...res, interval: 10 })).toBe(false);
    expect(ok(PairStartResponse, { ...res, verification_uri_complete: 'javascript:alert(1)' })).toBe(false);
  });

  it('a page may send only hello and pair offers', () => {
    expect(v.parse(QorExternalRequest, { type: 'qor.hello', proto: 1, extra: true })).toEqual({ type: 'qor.hello', proto: 1 });
    expect(ok(QorExternalRequest, { type: 'qor.pair.offer', proto: 1, nonce: TOKEN })).toBe(true);
    expect(ok(QorExternalRequest, { type: 'qor.pair.code', userCode: 'BCDF-GHJK' })).toBe(false);
  });

  it('replies are tried in order and stripped to the matching shape', () => {
    expect(v.parse(QorExternalReply, { type: 'qor.hello', proto: 1, version: '2.0', paired: false, deviceId: ID })).toEqual({
      type: 'qor.hello',
      proto: 1,
      version: '2.0',
      paired: false,
    });
    expect(ok(QorExternalReply, { type: 'qor.pair.error', error: 'already_paired' })).toBe(true);
    expect(ok(QorExternalReply, { type: 'qor.pair.error', error: 'boom' })).toBe(false);
  });
});

describe('DeviceView', () => {
  const device = {
    id: ID,
    kind: 'desktop',
    name: 'Work laptop',
    platform: null,
    platformVersion: null,
    appVersion: null,
    status: 'active',
    online: false,
    lastSeenAt: null,
    lastIpCity: null,
    skillsAdvertised: [],
    createdAt: 0,
  };

  it('nullable members take null but must be present', () => {
    expect(ok(DeviceView, device)).toBe(true);
    for (const key of ['platform', 'platformVersion', 'appVersion', 'lastSeenAt', 'lastIpCity'] as const) {
      const without: Record<string, unknown> = { ...device };
      delete without[key];
      expect(ok(DeviceView, without), key).toBe(false);
    }
    expect(ok(DeviceView, { ...device, status: 'removed' })).toBe(false);
    expect(ok(DeviceView, { ...device, lastSeenAt: -5 })).toBe(false);
  });
});
