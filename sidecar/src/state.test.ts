/// <reference types="node" />
import { readFileSync } from 'node:fs';
import * as v from 'valibot';
import { describe, expect, it } from 'vitest';
import { maximalTrayState, maximalTrayStateJson } from '../../bench/tray-fixture.ts';
import {
  DesktopTrayState,
  TrayState,
  canOpenTaskFolder,
  canStop,
  controlFor,
  currentPending,
  initialChoice,
  isTaskPaused,
  relayStateAt,
  rootsFor,
  type FolderView,
  type PendingItem,
  type TaskEntry,
} from './state.ts';

const FIXTURE = new URL('../../bench/fixtures/tray-state.maximal.json', import.meta.url);
const ok = (schema: v.GenericSchema, value: unknown) => v.safeParse(schema, value).success;

/** The document vovi publishes before it knows anything. */
const minimal = () => ({
  pairing: { stage: 'unpaired' },
  relay: { state: 'stopped' },
  paused: false,
  theme: 'system',
  qorOrigin: 'https://qor.example',
  tasks: [] as unknown[],
  pending: [] as unknown[],
  activity: [] as unknown[],
  appVersion: '1.1.5',
  settings: { roots: [], wizardDone: false },
  folders: [] as unknown[],
  sandbox: { available: false, reason: 'not_in_this_version' },
  skillsAdvertised: [] as string[],
  identity: { store: 'dev', ok: true },
});

const without = (key: string) => {
  const doc: Record<string, unknown> = minimal();
  delete doc[key];
  return doc;
};

describe('the maximal fixture', () => {
  const text = readFileSync(FIXTURE, 'utf8');

  it('is current with its generator', () => {
    expect(text).toBe(maximalTrayStateJson());
  });

  it('validates as both schemas with nothing dropped', () => {
    const doc: unknown = JSON.parse(text);
    expect(v.parse(TrayState, doc)).toEqual(doc);
    expect(v.parse(DesktopTrayState, doc)).toEqual(doc);
  });

  it('sits at every list cap: one more entry rejects it', () => {
    const cases: [string, (d: ReturnType<typeof maximalTrayState>) => void][] = [
      ['tasks', (d) => d.tasks.push(d.tasks[0]!)],
      ['pending', (d) => d.pending.push(d.pending[0]!)],
      ['activity', (d) => d.activity.push(d.activity[0]!)],
      ['folders', (d) => d.folders.push(d.folders[0]!)],
      ['roots', (d) => d.settings.roots.push('~/x')],
      ['skillsAdvertised', (d) => d.skillsAdvertised.push('x')],
    ];
    for (const [name, grow] of cases) {
      const doc = maximalTrayState();
      grow(doc);
      expect(ok(TrayState, doc), name).toBe(false);
      expect(ok(DesktopTrayState, doc), name).toBe(false);
    }
  });
});

describe('TrayState and DesktopTrayState', () => {
  it('accept the empty-start document', () => {
    expect(ok(TrayState, minimal())).toBe(true);
    expect(v.parse(DesktopTrayState, minimal()).settings).toEqual({ roots: [], wizardDone: false });
  });

  it('the pages fill in what an older vovi leaves out; vovi must send it', () => {
    const old = minimal() as Record<string, unknown>;
    for (const key of ['settings', 'folders', 'sandbox', 'skillsAdvertised', 'identity']) delete old[key];
    const doc = v.parse(DesktopTrayState, old);
    expect(doc.settings).toEqual({ roots: [], wizardDone: true });
    expect(doc.folders).toEqual([]);
    expect(doc.sandbox).toEqual({ available: false });
    expect(doc.skillsAdvertised).toEqual([]);
    expect('identity' in doc).toBe(false);
    for (const key of ['settings', 'folders', 'sandbox', 'skillsAdvertised', 'identity']) {
      expect(ok(TrayState, without(key)), key).toBe(false);
    }
  });

  it('defaults are fresh per document', () => {
    const a = v.parse(DesktopTrayState, without('settings'));
    a.settings.roots.push('~/Documents');
    expect(v.parse(DesktopTrayState, without('settings')).settings.roots).toEqual([]);
  });

  it.each([
    ['settings null', { settings: null }],
    ['folders null', { folders: null }],
    ['identity null', { identity: null }],
    ['device null', { device: null }],
    ['an unknown identity store', { identity: { store: 'file', ok: true } }],
    ['a 33-unit sandbox kind', { sandbox: { available: false, kind: 'k'.repeat(33) } }],
    ['a javascript: origin', { qorOrigin: 'javascript:alert(1)' }],
    ['a data: verification address', { pairing: { stage: 'code', verificationUrl: 'data:text/html,hi' } }],
    ['a lower-case user code', { pairing: { stage: 'code', userCode: 'bcdf-ghjk' } }],
    ['an unknown pairing stage', { pairing: { stage: 'paired' } }],
    ['an unknown relay state', { relay: { state: 'offline' } }],
    ['an infinite relay since', { relay: { state: 'reconnecting', since: Infinity } }],
    ['a 21-unit appVersion', { appVersion: '1'.repeat(21) }],
    ['a settings root of 1025 units', { settings: { roots: ['r'.repeat(1025)], wizardDone: true } }],
    ['browser without signingIn', { browser: {} }],
  ])('both reject %s', (_, over) => {
    const doc = { ...minimal(), ...over };
    expect(ok(DesktopTrayState, doc)).toBe(false);
    expect(ok(TrayState, doc)).toBe(false);
  });

  it('sandbox kind: vovi publishes only "mxc", the pages take any short name', () => {
    for (const kind of ['mxc', 'k'.repeat(32)]) {
      expect(ok(DesktopTrayState, { ...minimal(), sandbox: { available: true, kind } }), kind).toBe(true);
    }
    expect(ok(TrayState, { ...minimal(), sandbox: { available: true, kind: 'mxc' } })).toBe(true);
    expect(ok(TrayState, { ...minimal(), sandbox: { available: true, kind: 'other' } })).toBe(false);
  });

  it('a task entry without paused is for the pages only', () => {
    const entry = maximalTrayState().tasks[2]!; // a paused task
    const { paused: _, ...withoutPaused } = entry;
    const doc = { ...minimal(), tasks: [withoutPaused] };
    expect(ok(TrayState, doc)).toBe(false);
    const parsed = v.parse(DesktopTrayState, doc);
    expect(isTaskPaused(parsed.tasks[0]!)).toBe(true);
    expect(isTaskPaused({ ...entry, paused: false })).toBe(false);
  });

  it('one bad pending item rejects the whole document', () => {
    const doc = maximalTrayState();
    doc.pending[3]!.request.primaryLabel = 'x'.repeat(33);
    expect(ok(DesktopTrayState, doc)).toBe(false);
  });

  it('cleans the origin and drops unknown members', () => {
    const doc = v.parse(DesktopTrayState, { ...minimal(), qorOrigin: ' https://qor.example\n', future: 1 });
    expect(doc.qorOrigin).toBe('https://qor.example');
    expect('future' in doc).toBe(false);
  });
});

describe('derivations', () => {
  const entry = (status: TaskEntry['task']['status'], paused?: boolean): TaskEntry => ({
    task: { ...maximalTrayState().tasks[0]!.task, status },
    executing: false,
    ...(paused === undefined ? {} : { paused }),
  });

  it.each([
    ['running', undefined, { command: 'task_pause', label: 'takeOver' }, true],
    ['paused', undefined, { command: 'task_resume', label: 'handBack' }, true],
    ['queued', true, { command: 'task_resume', label: 'handBack' }, true],
    ['waiting_user', undefined, undefined, true],
    ['completed', undefined, undefined, false],
    ['cancelled', undefined, undefined, false],
  ] as const)('a %s task (paused %s) offers %j, Stop %s', (status, paused, control, stop) => {
    expect(controlFor(entry(status, paused))).toEqual(control);
    expect(canStop(entry(status, paused))).toBe(stop);
  });

  it('currentPending takes the newest pending or expired item', () => {
    const item = (status: PendingItem['status'], n: number) => ({ ...maximalTrayState().pending[n]!, status });
    const [a, b] = [0, 1];
    expect(currentPending([item('pending', a), item('approved', b)])?.request.confirmationId).toBe(item('pending', a).request.confirmationId);
    expect(currentPending([item('expired', a), item('pending', b)])?.request.confirmationId).toBe(item('pending', b).request.confirmationId);
    expect(currentPending([item('approved', a), item('superseded', b)])).toBeUndefined();
    expect(currentPending([])).toBeUndefined();
  });

  it('canOpenTaskFolder needs a folder-making skill', () => {
    expect(canOpenTaskFolder(['fs.find', 'fs.stage'])).toBe(true);
    expect(canOpenTaskFolder(['task.workdir.create'])).toBe(true);
    expect(canOpenTaskFolder(['fs.find', 'code.run'])).toBe(false);
  });

  const folders: FolderView[] = [
    { id: 'documents', label: 'Documents', path: '~/Documents', exists: true },
    { id: 'desktop', label: 'Desktop', path: '~/Desktop', exists: true },
    { id: 'downloads', label: 'Downloads', path: '~/Downloads', exists: true },
    { id: 'onedrive', label: 'OneDrive', path: '', exists: false },
  ];

  it('initialChoice matches roots loosely and follows the wizard', () => {
    expect(initialChoice(folders, { roots: ['~/documents/'], wizardDone: true })).toEqual(new Set(['documents']));
    expect(initialChoice(folders, { roots: ['~\\OneDrive'], wizardDone: true })).toEqual(new Set());
    expect(initialChoice(folders, { roots: [], wizardDone: true })).toEqual(new Set());
    expect(initialChoice(folders, { roots: [], wizardDone: false })).toEqual(new Set(['documents', 'desktop', 'downloads']));
  });

  it('rootsFor keeps roots set elsewhere and drops unchosen listed ones', () => {
    expect(rootsFor(folders, new Set(['desktop']), ['D:\\Work', '~/Documents'])).toEqual(['~/Desktop', 'D:\\Work']);
    expect(rootsFor(folders, new Set(['onedrive', 'documents']), ['~/Documents', 'D:\\Work', 'D:\\Work'])).toEqual(['~/Documents', 'D:\\Work']);
    expect(rootsFor([], new Set())).toEqual([]);
  });

  it('a link not ready for a minute reads unreachable, not before', () => {
    const since = 1_700_000_000_000;
    expect(relayStateAt(since, since + 59_999)).toBe('reconnecting');
    expect(relayStateAt(since, since + 60_000)).toBe('unreachable');
  });
});
