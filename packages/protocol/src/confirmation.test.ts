import * as v from 'valibot';
import { describe, expect, it } from 'vitest';
import {
  CONFIRMATION_KINDS,
  ConfirmationAnswer,
  ConfirmationPreview,
  ConfirmationRequest,
  ConfirmationResolved,
  previewHash,
  type ConfirmationKind,
} from './confirmation.ts';

const ID = 'f47ac10b-58cc-4372-a567-0e02b2c3d479';
const page = { origin: 'https://jobs.example', url: 'not checked as a URL', pageTitle: 'Apply' };
const attachment = { documentId: ID, name: 'cv.pdf', bytes: 1200, sha256: '' };

/** One minimal valid preview per kind. */
const PREVIEWS: Record<ConfirmationKind, Record<string, unknown>> = {
  form_step: { kind: 'form_step', target: page, fields: [{ label: 'Name', value: 'Sam', masked: false, source: 'profile' }], note: '' },
  form_submit: { kind: 'form_submit', target: page, fields: [], attachments: [attachment], alsoMarkApplied: true, note: '' },
  file_upload: { kind: 'file_upload', attachment, destination: "this task's folder" },
  file_download: { kind: 'file_download', name: 'offer.pdf', destination: "this task's folder" },
  message_send: { kind: 'message_send', recipient: 'hr@jobs.example', summary: 'Thanks' },
  code_run: { kind: 'code_run', runtime: 'python3', entry: 'print(1)', args: [], sandbox: 'a sandbox', fsPolicy: 'task folder', network: 'none' },
  navigate_outside_scope: { kind: 'navigate_outside_scope', from: 'https://a.example', to: 'https://b.example', reason: 'sign-in' },
  grant: { kind: 'grant', capability: 'browser.act', scope: { hosts: ['jobs.example'] }, why: 'to apply' },
  delete: { kind: 'delete', what: 'saved roles', count: 3 },
  mark_applied: { kind: 'mark_applied', company: 'Example', title: 'Engineer' },
  question: { kind: 'question', question: 'When can you start?', freeText: false },
  budget: { kind: 'budget', bucket: 'model', used: '£5.00', resetsAt: -1 },
  workflow_patch: { kind: 'workflow_patch', workflowId: ID, stepIndex: 2, reason: 'moved button' },
  login: { kind: 'login', reason: '2fa', site: 'Example' },
};

const request = (over: Record<string, unknown> = {}) => ({
  confirmationId: ID,
  taskId: ID,
  class: 'confirm',
  kind: 'delete',
  title: 'Delete 3 saved roles?',
  primaryLabel: 'Delete 3 items',
  secondaryLabel: 'Not now',
  intent: 'qor will delete three saved roles.',
  preview: PREVIEWS.delete,
  createdAt: 1_000,
  expiresAt: 601_000,
  ...over,
});

const issues = (schema: v.GenericSchema, value: unknown) =>
  v.safeParse(schema, value).issues?.map((i) => [v.getDotPath(i), i.message]) ?? [];

describe('ConfirmationPreview', () => {
  it.each(CONFIRMATION_KINDS.map((k) => [k]))('accepts a minimal %s preview', (kind) => {
    expect(v.parse(ConfirmationPreview, PREVIEWS[kind])).toEqual(PREVIEWS[kind]);
  });

  it.each([
    ['an unknown kind', { kind: 'upload', attachment, destination: 'x' }],
    ['code_run with network', { ...PREVIEWS.code_run, network: 'lan' }],
    ['a negative attachment size', { ...PREVIEWS.file_upload, attachment: { ...attachment, bytes: -1 } }],
    ['a fractional delete count', { ...PREVIEWS.delete, count: 1.5 }],
    ['a field with an unknown source', { ...PREVIEWS.form_step, fields: [{ label: 'a', value: 'b', masked: false, source: 'web' }] }],
    ['a null optional target', { ...PREVIEWS.file_download, target: null }],
    ['an infinite resetsAt', { ...PREVIEWS.budget, resetsAt: Infinity }],
    ['no kind at all', { reason: '2fa', site: 'Example' }],
  ])('rejects %s', (_, value) => {
    expect(v.safeParse(ConfirmationPreview, value).success).toBe(false);
  });

  it('keeps before/after of any JSON shape, null included, and allows them absent', () => {
    const patch = { ...PREVIEWS.workflow_patch, before: null, after: [1, { a: 'b' }] };
    expect(v.parse(ConfirmationPreview, patch)).toEqual(patch);
  });

  it('drops unknown members, also in nested records', () => {
    const out = v.parse(ConfirmationPreview, { ...PREVIEWS.file_upload, extra: 1, attachment: { ...attachment, secret: 'x' } });
    expect(out).toEqual(PREVIEWS.file_upload);
  });
});

describe('ConfirmationRequest', () => {
  it('accepts a valid request, with expiresAt equal to createdAt too', () => {
    expect(v.safeParse(ConfirmationRequest, request()).success).toBe(true);
    expect(v.safeParse(ConfirmationRequest, request({ expiresAt: 1_000 })).success).toBe(true);
  });

  it('reports the record rules with their messages at their paths', () => {
    expect(issues(ConfirmationRequest, request({ preview: PREVIEWS.login }))).toEqual([['preview.kind', 'preview.kind must equal kind']]);
    expect(issues(ConfirmationRequest, request({ expiresAt: 999 }))).toEqual([['expiresAt', 'expiresAt before createdAt']]);
    expect(issues(ConfirmationRequest, request({ preview: PREVIEWS.login, expiresAt: 999 }))).toEqual([
      ['preview.kind', 'preview.kind must equal kind'],
      ['expiresAt', 'expiresAt before createdAt'],
    ]);
  });

  it.each([
    ['a 33-unit primaryLabel', { primaryLabel: 'x'.repeat(33) }],
    ['an empty primaryLabel', { primaryLabel: '' }],
    ['an 81-unit title', { title: 't'.repeat(81) }],
    ['a title of 80 code points but 81 units', { title: 't'.repeat(79) + '😀' }],
    ['a 141-unit intent', { intent: 'i'.repeat(141) }],
    ['another secondary label', { secondaryLabel: 'Cancel' }],
    ['an unknown class', { class: 'notify' }],
    ['a null actionId', { actionId: null }],
    ['a negative createdAt', { createdAt: -1, expiresAt: 0 }],
    ['options with a number', { options: ['a', 1] }],
  ])('rejects %s', (_, over) => {
    expect(v.safeParse(ConfirmationRequest, request(over)).success).toBe(false);
  });

  it('accepts labels and titles exactly at their limits', () => {
    const r = request({ primaryLabel: 'x'.repeat(32), title: 't'.repeat(80), intent: 'i'.repeat(140), thumbnailRef: 'u/agent/t/step-1-thumb.jpg', options: [] });
    expect(v.safeParse(ConfirmationRequest, r).success).toBe(true);
  });
});

describe('answers and resolutions', () => {
  const answer = { confirmationId: ID, status: 'approved', answeredVia: 'desktop', previewHash: 'a'.repeat(64) };

  it('an answer is approved or denied; a resolution may also be expired or superseded', () => {
    expect(v.safeParse(ConfirmationAnswer, answer).success).toBe(true);
    expect(v.safeParse(ConfirmationAnswer, { ...answer, status: 'expired' }).success).toBe(false);
    expect(v.safeParse(ConfirmationResolved, { confirmationId: ID, status: 'expired' }).success).toBe(true);
    expect(v.safeParse(ConfirmationResolved, { confirmationId: ID, status: 'superseded', answeredVia: 'web', answeredAt: 5 }).success).toBe(true);
    expect(v.safeParse(ConfirmationResolved, { confirmationId: ID, status: 'pending' }).success).toBe(false);
  });

  it('an answer needs a lower-case 64-digit hash and an answer of at most 2000 units', () => {
    expect(v.safeParse(ConfirmationAnswer, { ...answer, previewHash: 'A'.repeat(64) }).success).toBe(false);
    expect(v.safeParse(ConfirmationAnswer, { ...answer, answer: 'x'.repeat(2000) }).success).toBe(true);
    expect(v.safeParse(ConfirmationAnswer, { ...answer, answer: 'x'.repeat(2001) }).success).toBe(false);
    expect(v.safeParse(ConfirmationAnswer, { ...answer, answeredVia: 'phone' }).success).toBe(false);
  });
});

describe('previewHash', () => {
  it('ignores member order and members the record does not list', () => {
    const a = v.parse(ConfirmationPreview, { kind: 'delete', what: 'saved roles', count: 3 });
    const b = v.parse(ConfirmationPreview, { count: 3, producerNote: 'not shown', what: 'saved roles', kind: 'delete' });
    expect(previewHash(a)).toBe(previewHash(b));
    expect(previewHash(a)).toMatch(/^[0-9a-f]{64}$/);
    expect(previewHash(a)).not.toBe(previewHash({ kind: 'delete', what: 'saved roles', count: 4 }));
  });

  it('is the hash every surface computes for a fixed preview', () => {
    // SHA-256 of the text {"kind":"login","reason":"2fa","site":"Example"}, computed elsewhere:
    // a change in canonical form or hashing shows up here as a mismatch with the other surfaces.
    expect(previewHash({ site: 'Example', reason: '2fa', kind: 'login' })).toBe(
      '8491db2b050000ad34f7fe7ea11e9642a77c05f5729595d646f9ca445bc56b07',
    );
  });
});
