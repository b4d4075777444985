import * as v from 'valibot';
import { describe, expect, it } from 'vitest';
import { CAPABILITIES, Grant, GrantScope, scopeKindFor } from './capability.ts';

describe('GrantScope', () => {
  it.each([
    ['hosts wins over roots', { hosts: ['*.example.com'], roots: ['~/Documents'] }, { hosts: ['*.example.com'] }],
    ['roots', { roots: ['~/Documents', 'D:\\Work'] }, { roots: ['~/Documents', 'D:\\Work'] }],
    ['apps with a tier', { apps: ['Mail'], tier: 'view' }, { apps: ['Mail'], tier: 'view' }],
    ['an empty object', {}, {}],
    ['201 hosts falls through to the empty scope', { hosts: Array(201).fill('a.example') }, {}],
    ['an empty host falls through to the empty scope', { hosts: [''] }, {}],
    ['a 254-unit host falls through', { hosts: ['h'.repeat(254)] }, {}],
    ['apps without a tier falls through', { apps: ['Mail'] }, {}],
    ['bad hosts but good roots is a root scope', { hosts: [''], roots: ['~/x'] }, { roots: ['~/x'] }],
  ])('%s', (_, input, output) => {
    expect(v.parse(GrantScope, input)).toEqual(output);
  });

  it('is still a record: arrays and scalars fail', () => {
    for (const bad of [[], null, 'hosts', 1]) expect(v.safeParse(GrantScope, bad).success).toBe(false);
  });
});

describe('Grant', () => {
  const grant = {
    id: 'f47ac10b-58cc-4372-a567-0e02b2c3d479',
    capability: 'fs.read',
    mode: 'ask',
    scope: { roots: ['~/Documents'] },
    expiresAt: null,
  };

  it('needs expiresAt present, null allowed', () => {
    expect(v.safeParse(Grant, grant).success).toBe(true);
    expect(v.safeParse(Grant, { ...grant, expiresAt: 1_767_225_600_000 }).success).toBe(true);
    const { expiresAt: _, ...withoutExpiry } = grant;
    expect(v.safeParse(Grant, withoutExpiry).success).toBe(false);
    expect(v.safeParse(Grant, { ...grant, expiresAt: 1.5 }).success).toBe(false);
  });

  it('rejects a null taskId and an unknown capability or mode', () => {
    expect(v.safeParse(Grant, { ...grant, taskId: null }).success).toBe(false);
    expect(v.safeParse(Grant, { ...grant, capability: 'fs.delete' }).success).toBe(false);
    expect(v.safeParse(Grant, { ...grant, mode: 'Allow' }).success).toBe(false);
  });
});

describe('scopeKindFor', () => {
  it('maps every capability to its scope shape', () => {
    expect(Object.fromEntries(CAPABILITIES.map((c) => [c, scopeKindFor(c)]))).toEqual({
      'browser.read': 'hosts',
      'browser.act': 'hosts',
      'browser.record': 'hosts',
      'browser.control': 'hosts',
      'fs.find': 'roots',
      'fs.read': 'roots',
      'fs.write:task': 'none',
      'code.run': 'none',
      'screen.capture': 'apps',
      'screen.control': 'apps',
    });
  });
});
