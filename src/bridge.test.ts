// @vitest-environment happy-dom
import { DesktopTrayState, TrayState } from '@qor/sidecar';
import * as v from 'valibot';
import { describe, expect, it, vi } from 'vitest';
import { HOST_COMMANDS, PREVIEW_USER_CODE, Root, checkCommand, createBridge, hostBridge, mockBridge } from './bridge.ts';
import { PREVIEW_SAMPLES, previewSample } from './preview-samples.ts';
import { PREVIEW_IDS, previewState } from './preview-state.ts';
import { FakeHost } from './test/fake-host.ts';

const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('commands', () => {
  it.each([
    [{ cmd: 'state_get' }],
    [{ cmd: 'confirmation_answer', confirmationId: ID, status: 'approved', answer: 'x'.repeat(2000) }],
    [{ cmd: 'settings_set', wizardDone: true }],
    [{ cmd: 'settings_set', roots: ['~', '~/Documents', 'C:\\Users', 'd:/Work', '/srv/data'] }],
    [{ cmd: 'settings_set', roots: Array(32).fill('~') }],
    [{ cmd: 'open_qor', path: '/devices/pair' }],
    [{ cmd: 'panel_action', action: 'trip', projectId: ID }],
    [{ cmd: 'panel_nav', action: 'go' }],
  ])('accepts %j', (c) => {
    expect(checkCommand(c)).toEqual(c);
  });

  it.each([
    [{ cmd: 'task_stop', taskId: 'not-a-uuid' }, 'UUID'],
    [{ cmd: 'confirmation_answer', confirmationId: ID, status: 'approved', answer: 'x'.repeat(2001) }, undefined],
    [{ cmd: 'confirmation_answer', confirmationId: ID, status: 'expired' }, undefined],
    [{ cmd: 'settings_set' }, 'settings_set needs roots or wizardDone'],
    [{ cmd: 'settings_set', roots: ['/a\0b'] }, 'not a folder root'],
    [{ cmd: 'settings_set', roots: ['~/a/../b'] }, 'a root may not contain ..'],
    [{ cmd: 'settings_set', roots: ['C:\\a\\..\\b'] }, 'a root may not contain ..'],
    [{ cmd: 'settings_set', roots: [''] }, undefined],
    [{ cmd: 'settings_set', roots: Array(33).fill('~') }, undefined],
    [{ cmd: 'state_get', taskId: ID }, undefined],
    [{ cmd: 'open_qor', path: '/settings' }, undefined],
    [{ cmd: 'panel_action', action: 'delete' }, undefined],
    [{ cmd: 'format_disk' }, undefined],
    [null, undefined],
  ])('refuses %j', (c, message) => {
    expect(() => checkCommand(c)).toThrow(message);
  });

  it('reports every failing rule of a root', () => {
    expect(() => checkCommand({ cmd: 'settings_set', roots: ['a\0/..'] })).toThrow(/not a folder root.*a root may not contain \.\./);
  });

  // The host's own cases for its folder root check, and the roots Windows
  // gives for a redirected Documents folder: the page refuses exactly what the
  // host refuses, so a folder the host would save never fails on the way.
  it.each([
    ['~/Documents', true],
    ['\\\\server\\share\\Documents', true],
    ['//server/share/Documents', true],
    ['./x', true],
    ['.', true],
    ['Documents', true],
    ['~\\Documents', true],
    ['a/.../b', true],
    ['a\\..a\\b', true],
    ['C:\\Users\\me', true],
    ['r'.repeat(1024), true],
    ['', false],
    ['a\\..\\b', false],
    ['../x', false],
    ['a/..', false],
    ['\u00e9'.repeat(600), false],
    ['r'.repeat(1025), false],
    ['a\0b', false],
  ])('the root %j passes: %s', (root, ok) => {
    expect(v.safeParse(Root, root).success).toBe(ok);
  });
});

describe('host bridge', () => {
  it('sends the host command with exactly the given members and nothing for an invalid command', async () => {
    const host = new FakeHost();
    host.answers = { qor_app_project: { projectId: null }, qor_settings_set: (a: unknown) => a };
    const bridge = hostBridge(host);
    await expect(bridge.send({ cmd: 'panel_project' })).resolves.toEqual({ projectId: null });
    await expect(bridge.send({ cmd: 'settings_set', wizardDone: true })).resolves.toEqual({ wizardDone: true });
    await expect(bridge.send({ cmd: 'task_stop', taskId: 'nope' } as never)).rejects.toThrow();
    expect(host.calls).toEqual([
      { cmd: 'qor_app_project', args: {} },
      { cmd: 'qor_settings_set', args: { wizardDone: true } },
    ]);
    expect(Object.keys(host.calls[1]!.args!)).toEqual(['wizardDone']);
  });

  it('passes the host failure text through unchanged', async () => {
    const host = new FakeHost();
    host.answers = {
      qor_task_stop: () => {
        throw 'vovi is not running';
      },
    };
    await expect(hostBridge(host).send({ cmd: 'task_stop', taskId: ID })).rejects.toBe('vovi is not running');
  });

  it('names every page command by the host command the host registers', () => {
    expect(Object.values(HOST_COMMANDS)).toEqual([
      'qor_state_get',
      'qor_pairing_start',
      'qor_pairing_cancel',
      'qor_pairing_open',
      'qor_confirmation_answer',
      'qor_takeover_continue',
      'qor_task_stop',
      'qor_open_qor',
      'qor_task_pause',
      'qor_task_resume',
      'qor_settings_set',
      'qor_open_task_folder',
      'qor_panel_nav',
      'qor_panel_url',
      'qor_panel_action',
      'qor_app_project',
      'qor_panel_workspace',
      'qor_sign_in_start_get',
      'qor_sign_in_start_set',
    ]);
  });

  it('hands valid documents to the listener and drops invalid ones', async () => {
    const host = new FakeHost();
    const bridge = hostBridge(host);
    const seen: unknown[] = [];
    bridge.onState((s) => seen.push(s.pairing.stage));
    await tick();
    expect(host.calls[0]).toEqual({
      cmd: 'plugin:event|listen',
      args: { event: 'qor://state', target: { kind: 'Any' }, handler: expect.any(Number) },
    });
    const { relay: _relay, ...noRelay } = previewState();
    host.emit(noRelay);
    host.emit({ ...previewState(), pairing: { stage: 'code', userCode: 'BCDF-GHJK' } });
    host.emit('not a document');
    expect(seen).toEqual(['code']);
    expect(bridge.dropped).toBe(2);
  });

  it('keeps only the newest document while the page is hidden and hands it on when shown', async () => {
    let hidden = false;
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
    const shown = () => document.dispatchEvent(new Event('visibilitychange'));
    try {
      const host = new FakeHost();
      const seen: unknown[] = [];
      const unsubscribe = hostBridge(host).onState((s) => seen.push(s.pairing.stage));
      await tick();
      host.emit({ ...previewState(), pairing: { stage: 'code', userCode: 'BCDF-GHJK' } });
      hidden = true;
      shown();
      host.emit({ ...previewState(), pairing: { stage: 'approved' } });
      host.emit({ ...previewState(), pairing: { stage: 'unpaired' } });
      expect(seen).toEqual(['code']);
      hidden = false;
      shown();
      shown();
      expect(seen).toEqual(['code', 'unpaired']);
      host.emit({ ...previewState(), pairing: { stage: 'approved' } });
      expect(seen).toEqual(['code', 'unpaired', 'approved']);

      // Gone: a document held while hidden is never handed on.
      hidden = true;
      host.emit({ ...previewState(), pairing: { stage: 'code', userCode: 'BCDF-GHJK' } });
      unsubscribe();
      hidden = false;
      shown();
      expect(seen).toEqual(['code', 'unpaired', 'approved']);
    } finally {
      visibility.mockRestore();
    }
  });

  it('counts an invalid answer to getState and gives nothing', async () => {
    const host = new FakeHost();
    host.answers = { qor_state_get: { ...previewState(), theme: 'sepia' } };
    const bridge = hostBridge(host);
    await expect(bridge.getState()).resolves.toBeUndefined();
    expect(bridge.dropped).toBe(1);
  });

  it('unlistens once the listen call resolves when unsubscribed before', async () => {
    const host = new FakeHost();
    let release!: () => void;
    host.listenGate = new Promise((r) => (release = r));
    const unsubscribe = hostBridge(host).onState(() => {});
    unsubscribe();
    await tick();
    expect(host.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen']);
    release();
    await tick();
    expect(host.calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'qor://state', eventId: 100 } });
    expect(host.listening).toBe(0);
  });

  it('is chosen only when the host object carries invoke', () => {
    expect(createBridge({ __QOR_INTERNALS__: new FakeHost() }).kind).toBe('host');
    expect(createBridge({ __QOR_INTERNALS__: {} }).kind).toBe('preview');
    expect(createBridge({}).kind).toBe('preview');
  });

  it('hands over the document given with the page once, and nothing that is not a valid document', () => {
    const doc = JSON.stringify(previewState());
    const bridge = createBridge({ __QOR_INTERNALS__: new FakeHost(), __QOR_FIRST_STATE__: doc });
    expect(bridge.firstState()).toEqual(v.parse(DesktopTrayState, JSON.parse(doc)));
    expect(bridge.firstState()).toBeUndefined();
    for (const given of ['{"pairing":', JSON.stringify({ pairing: 'x' }), { ...previewState() }, undefined]) {
      const b = hostBridge(new FakeHost(), given);
      expect(b.firstState()).toBeUndefined();
      expect(b.dropped).toBe(typeof given === 'string' ? 1 : 0);
    }
  });

  it('takes the platform the host says it runs on, and nothing it does not know', () => {
    const host = new FakeHost();
    expect(hostBridge(host).platform).toBeUndefined();
    host.platform = 'windows';
    expect(hostBridge(host).platform).toBe('windows');
    host.platform = 'amiga';
    expect(hostBridge(host).platform).toBeUndefined();
    expect(createBridge({ location: { search: '?platform=linux' } }).platform).toBe('linux');
  });
});

describe('preview bridge', () => {
  it('starts from a sample that vovi itself could publish', () => {
    expect(v.safeParse(TrayState, previewState()).issues).toBeUndefined();
    // A ready link has no moment it stopped being ready.
    expect(previewState().relay).toEqual({ state: 'ready' });
    for (const name of PREVIEW_SAMPLES) expect(v.safeParse(TrayState, previewSample(name)).issues, name).toBeUndefined();
  });

  it('moves the sample along as vovi would', async () => {
    const bridge = mockBridge();
    const docs: ReturnType<typeof previewState>[] = [];
    bridge.onState((s) => docs.push(s));
    const before = Date.now();
    await bridge.send({ cmd: 'pairing_start' });
    expect(docs.at(-1)!.pairing).toMatchObject({
      stage: 'code',
      userCode: PREVIEW_USER_CODE,
      verificationUrl: `https://app.qor.test/devices/pair?code=${PREVIEW_USER_CODE}`,
    });
    expect(docs.at(-1)!.pairing.expiresAt! - before).toBeGreaterThanOrEqual(300_000);
    expect(docs.at(-1)!.pairing.expiresAt! - Date.now()).toBeLessThanOrEqual(300_000);

    await bridge.send({ cmd: 'confirmation_answer', confirmationId: PREVIEW_IDS.confirmation, status: 'denied' });
    expect(docs.at(-1)!.pending[0]).toMatchObject({
      status: 'denied',
      resolved: { confirmationId: PREVIEW_IDS.confirmation, status: 'denied', answeredVia: 'desktop' },
    });

    await bridge.send({ cmd: 'task_pause', taskId: PREVIEW_IDS.task });
    expect(docs.at(-1)!.tasks[0]).toMatchObject({ paused: true, executing: false, task: { status: 'paused' } });
    await bridge.send({ cmd: 'settings_set', wizardDone: false });
    expect(docs.at(-1)!.settings).toEqual({ roots: previewState().settings.roots, wizardDone: false });
    await bridge.send({ cmd: 'task_stop', taskId: PREVIEW_IDS.task });
    expect(docs.at(-1)!.tasks).toEqual([]);
    const count = docs.length;
    await bridge.send({ cmd: 'open_task_folder', taskId: PREVIEW_IDS.task });
    expect(docs.length).toBe(count);
    expect(bridge.sent.map((c) => c.cmd)).toEqual([
      'pairing_start',
      'confirmation_answer',
      'task_pause',
      'settings_set',
      'task_stop',
      'open_task_folder',
    ]);
  });

  it('fails a command it is told to refuse with the host\'s text, until told otherwise', async () => {
    const bridge = mockBridge();
    bridge.refuse('open_task_folder', 'the task folder does not exist');
    const command = { cmd: 'open_task_folder', taskId: PREVIEW_IDS.task } as const;
    await expect(bridge.send(command)).rejects.toBe('the task folder does not exist');
    bridge.refuse('open_task_folder');
    await expect(bridge.send(command)).resolves.toBeNull();
  });

  it('validates what it is given like the host bridge', async () => {
    const bridge = mockBridge();
    await expect(bridge.send({ cmd: 'settings_set' })).rejects.toThrow('settings_set needs roots or wizardDone');
    expect(bridge.sent).toEqual([]);
    const { settings: _s, folders: _f, sandbox: _x, skillsAdvertised: _k, identity: _i, ...older } = previewState();
    bridge.emit(older);
    expect((await bridge.getState())?.settings).toEqual({ roots: [], wizardDone: true });
    bridge.emit({ ...older, settings: null } as never);
    expect(bridge.dropped).toBe(1);
  });
});
