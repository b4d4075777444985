import * as v from 'valibot';
import { describe, expect, it } from 'vitest';
import { Base64Url43, Hex64, Jwk, LinkUrl, UnixMs, Ulid, Url, UserSummary, Uuid } from './common.ts';

const ok = (schema: v.GenericSchema, value: unknown) => v.safeParse(schema, value).success;
const messages = (schema: v.GenericSchema, value: unknown) => v.safeParse(schema, value).issues?.map((i) => i.message) ?? [];

describe('scalars', () => {
  it.each([
    ['f47ac10b-58cc-4372-a567-0e02b2c3d479', true],
    ['F47AC10B-58CC-4372-A567-0E02B2C3D479', true],
    ['00000000-0000-0000-0000-000000000000', true],
    ['ffffffff-ffff-ffff-ffff-ffffffffffff', true],
    ['FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF', true],
    ['6ba7b810-9dad-11d1-80b4-00c04fd430c8', true],
    ['017f22e2-79b0-8cc3-98c4-dc0c0c07398f', true],
    ['f47ac10b-58cc-0372-a567-0e02b2c3d479', false], // version 0
    ['f47ac10b-58cc-9372-a567-0e02b2c3d479', false], // version 9
    ['f47ac10b-58cc-4372-c567-0e02b2c3d479', false], // variant c
    ['f47ac10b58cc4372a5670e02b2c3d479', false],
    ['{f47ac10b-58cc-4372-a567-0e02b2c3d479}', false],
    ['f47ac10b-58cc-4372-a567-0e02b2c3d47', false],
    ['g47ac10b-58cc-4372-a567-0e02b2c3d479', false],
  ])('Uuid %s → %s', (value, accepted) => {
    expect(ok(Uuid, value)).toBe(accepted);
  });

  it('Ulid takes either case and refuses I, L, O, U and wrong lengths', () => {
    expect(ok(Ulid, '01ARZ3NDEKTSV4RRFFQ69G5FAV')).toBe(true);
    expect(ok(Ulid, '01arz3ndektsv4rrffq69g5fav')).toBe(true);
    for (const bad of ['01ARZ3NDEKTSV4RRFFQ69G5FAI', '01ARZ3NDEKTSV4RRFFQ69G5FAL', '01ARZ3NDEKTSV4RRFFQ69G5FAO', '01ARZ3NDEKTSV4RRFFQ69G5FAU', '01ARZ3NDEKTSV4RRFFQ69G5FA', '01ARZ3NDEKTSV4RRFFQ69G5FAVV']) {
      expect(messages(Ulid, bad)).toEqual(['ULID expected']);
    }
  });

  it('Hex64 takes lower-case digits only', () => {
    expect(ok(Hex64, 'a'.repeat(64))).toBe(true);
    expect(messages(Hex64, 'A'.repeat(64))).toEqual(['hex sha256 expected']);
    expect(messages(Hex64, 'a'.repeat(63))).toEqual(['hex sha256 expected']);
  });

  it('Base64Url43 refuses padding, the standard alphabet and 44 characters', () => {
    expect(ok(Base64Url43, 'A-_' + 'x'.repeat(40))).toBe(true);
    for (const bad of ['x'.repeat(42) + '=', 'x'.repeat(44), 'x'.repeat(42) + '+', 'x'.repeat(42) + '/']) {
      expect(messages(Base64Url43, bad)).toEqual(['base64url(32 bytes) expected']);
    }
  });

  it.each([
    [0, true],
    [Number.MAX_SAFE_INTEGER, true],
    [-1, false],
    [1.5, false],
    [2 ** 53, false],
    [Infinity, false],
    [NaN, false],
    ['1', false],
    [null, false],
  ])('UnixMs %s → %s', (value, accepted) => {
    expect(ok(UnixMs, value)).toBe(accepted);
  });
});

describe('Url', () => {
  it('trims and removes tab, line feed and carriage return', () => {
    expect(v.parse(Url, '  https://qor.exa\tmple/pa\nth\r?q=1 \n')).toBe('https://qor.example/path?q=1');
  });

  it('accepts any absolute URL and refuses relative or empty ones', () => {
    expect(ok(Url, 'wss://relay.qor.example/v1')).toBe(true);
    expect(ok(Url, 'javascript:alert(1)')).toBe(true);
    for (const bad of ['', '   ', '/devices/pair', 'qor.example', 'http://']) expect(ok(Url, bad), bad).toBe(false);
  });

  it('LinkUrl takes only http and https, after cleaning', () => {
    expect(v.parse(LinkUrl, ' HTTPS://qor.example/devices/pair ')).toBe('HTTPS://qor.example/devices/pair');
    expect(ok(LinkUrl, 'http://127.0.0.1:8080')).toBe(true);
    for (const bad of ['javascript:alert(1)', 'java\tscript:alert(1)', ' data:text/html,x', 'file:///etc/passwd', 'wss://relay.example/v1']) {
      expect(ok(LinkUrl, bad), bad).toBe(false);
    }
  });
});

describe('Jwk', () => {
  const okp = { kty: 'OKP', crv: 'Ed25519', x: '11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo' };
  const ec = { kty: 'EC', crv: 'P-256', x: 'f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU', y: 'x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0' };

  it('accepts public keys and keeps unknown members', () => {
    expect(v.parse(Jwk, { ...okp, alg: 'EdDSA', use: 'sig', kid: 'k1', key_ops: ['verify'], ext: true, x5t: 'abc' })).toMatchObject({ x5t: 'abc' });
    expect(ok(Jwk, ec)).toBe(true);
  });

  it.each([
    ['a private member, even empty', { ...okp, d: '' }, ['public JWK only: private member `d` is not allowed']],
    ['a private member set to null', { ...okp, d: null }, ['public JWK only: private member `d` is not allowed']],
    ['an EC key without y', { kty: 'EC', crv: 'P-256', x: 'abc' }, ['OKP keys must be Ed25519; EC keys must be P-256 with `y`']],
    ['an OKP key on P-256', { ...okp, crv: 'P-256' }, ['OKP keys must be Ed25519; EC keys must be P-256 with `y`']],
    ['an EC key on Ed25519', { ...ec, crv: 'Ed25519' }, ['OKP keys must be Ed25519; EC keys must be P-256 with `y`']],
    [
      'both rules broken',
      { kty: 'EC', crv: 'Ed25519', x: 'abc', d: 'secret' },
      ['public JWK only: private member `d` is not allowed', 'OKP keys must be Ed25519; EC keys must be P-256 with `y`'],
    ],
  ])('rejects %s', (_, value, expected) => {
    expect(messages(Jwk, value)).toEqual(expected);
  });

  it('rejects null in optional members, an empty x and a long kid', () => {
    expect(ok(Jwk, { ...ec, y: null })).toBe(false);
    expect(ok(Jwk, { ...okp, alg: null })).toBe(false);
    expect(ok(Jwk, { ...okp, x: '' })).toBe(false);
    expect(ok(Jwk, { ...okp, kid: 'k'.repeat(80) })).toBe(true);
    expect(ok(Jwk, { ...okp, kid: 'k'.repeat(81) })).toBe(false);
  });
});

describe('UserSummary', () => {
  it('counts UTF-16 code units and drops unknown members', () => {
    // 60 emoji are 60 code points but 120 units: at the limit.
    expect(v.parse(UserSummary, { displayName: '😀'.repeat(60), theme: 'dark', extra: 1 })).toEqual({ displayName: '😀'.repeat(60), theme: 'dark' });
    expect(ok(UserSummary, { displayName: '😀'.repeat(60) + 'a', theme: 'dark' })).toBe(false);
    expect(ok(UserSummary, { displayName: 'Sam', theme: 'Dark' })).toBe(false);
  });
});
