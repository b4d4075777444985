import * as v from 'valibot';
import { describe, expect, it } from 'vitest';
import { AuditAnchorV1, AuditEventV1, GENESIS_HASH } from './audit.ts';
import { Hex64 } from './common.ts';
import { EmptyPayload, Hello, HelloAck, TaskState, isNonFinalCommit } from './session.ts';

const ID = 'f47ac10b-58cc-4372-a567-0e02b2c3d479';
const ok = (schema: v.GenericSchema, value: unknown) => v.safeParse(schema, value).success;

const task = {
  taskId: ID,
  kind: 'apply',
  title: 'Apply to Example',
  status: 'running',
  statusLine: 'Filling in the form',
  currentStep: 0,
  maxSteps: 1,
};

describe('TaskState', () => {
  it.each([
    ['currentStep 0, maxSteps 1', {}, true],
    ['a takeover with a reason', { takeover: { reason: 'login' } }, true],
    ['maxSteps 0', { maxSteps: 0 }, false],
    ['a negative currentStep', { currentStep: -1 }, false],
    ['a 91-unit statusLine', { statusLine: 's'.repeat(91) }, false],
    ['a 201-unit title', { title: 't'.repeat(201) }, false],
    ['an unknown status', { status: 'done' }, false],
    ['a takeover without reason', { takeover: {} }, false],
    ['a null pendingConfirmationId', { pendingConfirmationId: null }, false],
  ])('%s → %s', (_, over, accepted) => {
    expect(ok(TaskState, { ...task, ...over })).toBe(accepted);
  });
});

describe('session frames', () => {
  const hello = {
    authorization: 'Bearer abc.def.ghi',
    dpop: 'proof',
    kind: 'desktop',
    appVersion: '1.1.5',
    protoVersion: 1,
    skillsAdvertised: ['fs.find', 'task.workdir.create'],
    capabilitiesHeld: [{ capability: 'browser.read', hosts: ['*.example.com'] }, { capability: 'fs.find' }],
    lastSeq: 0,
  };

  it('Hello needs a bearer token and a known skill list', () => {
    expect(ok(Hello, hello)).toBe(true);
    for (const authorization of ['Bearer', 'Bearer ', 'Bearer a b', 'bearer abc', 'Token abc']) {
      expect(ok(Hello, { ...hello, authorization }), authorization).toBe(false);
    }
    expect(ok(Hello, { ...hello, skillsAdvertised: ['screen.observe'] })).toBe(false);
    expect(ok(Hello, { ...hello, protoVersion: 2 })).toBe(false);
    expect(ok(Hello, { ...hello, appVersion: '' })).toBe(false);
  });

  it('HelloAck carries nested records and validates them', () => {
    const ack = {
      deviceId: ID,
      serverTime: 1,
      resumeFromSeq: 0,
      grants: [],
      activeTasks: [task],
      pendingConfirmations: [],
      user: { displayName: 'Sam', theme: 'light', automationPaused: true },
      policy: { domainsVersion: 1, blocklistSha256: 'a'.repeat(64) },
    };
    expect(ok(HelloAck, ack)).toBe(true);
    expect(ok(HelloAck, { ...ack, policy: { ...ack.policy, domainsVersion: 0 } })).toBe(false);
    expect(ok(HelloAck, { ...ack, activeTasks: [{ ...task, maxSteps: 0 }] })).toBe(false);
  });

  it.each([
    [undefined, true],
    [null, true],
    [{}, true],
    [{ x: 1 }, false],
    [[], false],
    ['', false],
  ])('EmptyPayload %j → %s', (value, accepted) => {
    expect(ok(EmptyPayload, value)).toBe(accepted);
  });
});

describe('isNonFinalCommit', () => {
  it.each([
    ['browser.attach_file', undefined, true],
    ['browser.attach_file', { final: true }, true],
    ['browser.submit', undefined, true],
    ['browser.submit', null, true],
    ['browser.submit', { final: 'true' }, true],
    ['browser.submit', { final: 1 }, true],
    ['browser.submit', { final: true }, false],
    ['browser.fill_form', { final: false }, false],
    ['end_task', undefined, false],
  ])('%s with %j → %s', (skill, args, expected) => {
    expect(isNonFinalCommit(skill, args)).toBe(expected);
  });
});

describe('audit records', () => {
  const event = {
    id: ID,
    seq: 1,
    ts: 0,
    actor: 'qor',
    type: 'task.started',
    summary: 'Started applying',
    prevHash: GENESIS_HASH,
    hash: 'b'.repeat(64),
  };

  it('an event needs a positive seq; an anchor allows 0', () => {
    expect(ok(AuditEventV1, event)).toBe(true);
    expect(ok(AuditEventV1, { ...event, seq: 0 })).toBe(false);
    const anchor = { id: ID, seq: 0, headHash: GENESIS_HASH, signature: 'sig', keyId: 'k1', createdAt: 0 };
    expect(ok(AuditAnchorV1, anchor)).toBe(true);
    expect(ok(AuditAnchorV1, { ...anchor, seq: -1 })).toBe(false);
  });

  it('keeps data of any shape and checks the rest', () => {
    expect(v.parse(AuditEventV1, { ...event, data: { thumbnailRef: 'a/b.jpg', n: [1] } }).data).toEqual({ thumbnailRef: 'a/b.jpg', n: [1] });
    expect(ok(AuditEventV1, { ...event, data: null })).toBe(true);
    expect(ok(AuditEventV1, { ...event, type: 'task.exploded' })).toBe(false);
    expect(ok(AuditEventV1, { ...event, actor: 'You' })).toBe(false);
    expect(ok(AuditEventV1, { ...event, summary: 's'.repeat(141) })).toBe(false);
    expect(ok(AuditEventV1, { ...event, prevHash: 'B'.repeat(64) })).toBe(false);
    expect(ok(AuditEventV1, { ...event, deviceJournalHead: null })).toBe(false);
  });

  it('the genesis hash is 64 zeros and a valid Hex64', () => {
    expect(GENESIS_HASH).toBe('0'.repeat(64));
    expect(ok(Hex64, GENESIS_HASH)).toBe(true);
  });
});
