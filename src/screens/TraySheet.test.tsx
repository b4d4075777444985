// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { previewSample } from '../preview-samples.ts';
import { PREVIEW_IDS, previewState } from '../preview-state.ts';
import { deferred, sendSpy } from '../test/send-spy.ts';
import { type DesktopTrayState, type PendingItem, type TaskEntry, appNameForPlatform, grantTargetOf, offlineStateOf } from '../tray-state.ts';
import { TraySheet } from './TraySheet.tsx';

afterEach(cleanup);

const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));

const NOW = Date.UTC(2025, 10, 4, 14, 0);
const base = previewState(NOW);
const OTHER = '9d4e2b17-3c5a-4e6f-8a71-2b3c4d5e6f70';

const entry = (status: TaskEntry['task']['status'], over: Partial<TaskEntry> = {}, taskId: string = PREVIEW_IDS.task): TaskEntry => ({
  executing: false,
  ...over,
  task: { ...base.tasks[0]!.task, taskId, status, statusLine: `A ${status} task` },
});

const show = (over: Partial<DesktopTrayState>, send = sendSpy().send) =>
  render(<TraySheet state={{ ...base, pending: [], ...over }} send={send} now={NOW} />);

const row = (taskId: string = PREVIEW_IDS.task) => within(document.querySelector<HTMLElement>(`[data-task="${taskId}"]`)!);
const buttons = (taskId?: string) => row(taskId).queryAllByRole('button').map((b) => b.textContent);

describe('task rows', () => {
  it.each([
    ['running', {}, ['Take over', 'Stop', 'Open task folder'], false],
    ['waiting_user', {}, ['Stop', 'Open task folder'], false],
    ['paused', { paused: true }, ['Hand back to qor', 'Stop', 'Open task folder'], true],
    ['completed', {}, ['Open task folder'], false],
  ] as const)('a %s task offers its controls', (status, over, want, takenOver) => {
    show({ tasks: [entry(status, over)] });
    expect(buttons()).toEqual(want);
    expect(screen.queryByText('You have the task. qor is paused. Hand back when you are done.') !== null).toBe(takenOver);
  });

  it('says nothing runs when there are no tasks', () => {
    show({ tasks: [] });
    expect(screen.getByText('Nothing running. Start a task from qor.')).toBeTruthy();
    expect(document.querySelector('.desk-task')).toBeNull();
  });

  it('offers the task folder on fs.stage alone, and not without a folder skill', () => {
    show({ tasks: [entry('running')], skillsAdvertised: ['fs.stage'] });
    expect(buttons()).toContain('Open task folder');
    cleanup();
    show({ tasks: [entry('running')], skillsAdvertised: ['fs.find'] });
    expect(buttons()).not.toContain('Open task folder');
  });

  it('holds the row while its call is out, shows a failure, and clears it on the next success', async () => {
    const reply = deferred();
    const spy = sendSpy({ task_pause: () => reply.promise, task_stop: null });
    show({ tasks: [entry('running'), entry('running', {}, OTHER)] }, spy.send);

    fireEvent.click(row().getByRole('button', { name: /^Take over/ }));
    fireEvent.click(row().getByRole('button', { name: /^Take over/ }));
    fireEvent.click(row().getByRole('button', { name: /^Stop/ }));
    expect(spy.sent).toEqual([{ cmd: 'task_pause', taskId: PREVIEW_IDS.task }]);
    // Marked rather than disabled, so the button keeps the keyboard focus.
    expect(row().getByRole('button', { name: /^Take over/ }).getAttribute('aria-busy')).toBe('true');
    expect(row().getByRole('button', { name: /^Stop/ }).getAttribute('aria-disabled')).toBe('true');
    expect(row(OTHER).getByRole('button', { name: /^Stop/ }).hasAttribute('aria-disabled')).toBe(false);

    // vovi did not hear about the task: a failure like a rejected call.
    reply.resolve({ ok: false });
    await settle();
    expect(row().getByRole('alert').textContent).toBe('qor could not reach your account. Try again.');
    expect(row().getByRole('button', { name: /^Take over/ }).hasAttribute('aria-disabled')).toBe(false);

    spy.answers.task_pause = { ok: true };
    fireEvent.click(row().getByRole('button', { name: /^Take over/ }));
    await settle();
    expect(row().queryByRole('alert')).toBeNull();
  });

  it('names each row and its buttons by the task, so two tasks never read alike', () => {
    const second = { ...entry('running', {}, OTHER), task: { ...entry('running', {}, OTHER).task, title: 'Sort my receipts' } };
    show({ tasks: [entry('running'), second] });
    expect(screen.getAllByRole('article').map((a) => a.getAttribute('aria-label'))).toEqual(['Find my latest CV', 'Sort my receipts']);
    expect(row(OTHER).getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual([
      'Take over: Sort my receipts',
      'Stop: Sort my receipts',
      'Open task folder: Sort my receipts',
    ]);
  });

  it('says so when the task folder cannot be opened, and clears it on the next try', async () => {
    const spy = sendSpy({ open_task_folder: () => Promise.reject(new Error('the qor tasks folder does not exist')) });
    show({ tasks: [entry('running')] }, spy.send);
    const open = row().getByRole('button', { name: /^Open task folder/ });
    fireEvent.click(open);
    await settle();
    expect(row().getByRole('alert').textContent).toBe("qor could not open this task's folder. It may not have one yet.");
    spy.answers.open_task_folder = null;
    fireEvent.click(open);
    await settle();
    expect(row().queryByRole('alert')).toBeNull();
  });

  it('counts a send that throws as a failure', async () => {
    const send = () => {
      throw new Error('no host');
    };
    show({ tasks: [entry('running')] }, send);
    fireEvent.click(screen.getByRole('button', { name: /^Stop/ }));
    await settle();
    expect(screen.getByRole('alert')).toBeTruthy();
  });
});

describe('the link notice', () => {
  it.each([
    [{ state: 'stopped', notice: 'policy_mismatch' }, 'update_required'],
    [{ state: 'stopped' }, undefined],
    [{ state: 'ready', notice: 'update_required' }, undefined],
    [{ state: 'reconnecting', since: 5 }, 'reconnecting'],
    [{ state: 'unreachable', notice: 'update_required' }, 'update_required'],
  ] as const)('%j shows %s', (relay, want) => {
    expect(offlineStateOf(relay)).toBe(want);
  });

  it.each([
    ['windows', 'qor for Windows'],
    ['linux', 'qor for Linux (beta)'],
    ['macos', 'qor for Mac'],
    [undefined, 'qor for Mac'],
  ] as const)('the app on %s is %s', (platform, name) => {
    expect(appNameForPlatform(platform)).toBe(name);
  });

  it('names the app for the platform and passes no since of 0', () => {
    show({ relay: { state: 'stopped', notice: 'update_required' }, device: { ...base.device!, platform: 'linux' } });
    expect(document.querySelector('.qor-offline')?.textContent).toContain('qor for Linux (beta)');
    cleanup();
    show({ relay: { state: 'reconnecting', since: 0 } });
    expect(document.querySelector('.qor-offline')).not.toBeNull();
    expect(document.querySelector('.qor-offline__since')).toBeNull();
    // The device card does not claim the device is online while the link is down.
    expect(document.querySelector('.qor-device')?.getAttribute('data-online')).toBe('false');
  });
});

describe('the waiting confirmation', () => {
  const busy = previewSample('busy', NOW);
  const grant = busy.pending[0]!;
  const confirm = base.pending[0]!;
  const takeover: PendingItem = {
    status: 'pending',
    request: {
      ...confirm.request,
      confirmationId: 'f1e2d3c4-b5a6-4978-8a6b-5c4d3e2f1a0b',
      class: 'takeover',
      kind: 'login',
      title: 'Example Careers',
      preview: { kind: 'login', reason: 'login', site: 'careers.example.com' },
    },
  };

  it('shows the newest open item: a takeover banner whose Continue hands the task back', async () => {
    const spy = sendSpy();
    show({ pending: [takeover, { ...confirm, status: 'approved' }] }, spy.send);
    expect(document.querySelector('.qor-turn')?.getAttribute('data-reason')).toBe('login');
    expect(document.querySelector('.qor-turn')?.textContent).toContain('careers.example.com');
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(spy.sent).toEqual([
      { cmd: 'takeover_continue', taskId: takeover.request.taskId, confirmationId: takeover.request.confirmationId },
    ]);
  });

  it('gives an upload no picture it cannot fetch and no browser window to open', () => {
    const upload: PendingItem = { ...confirm, request: { ...confirm.request, thumbnailRef: 'u1/agent/t1/step-3-thumb.jpg' } };
    show({ pending: [upload] });
    expect(screen.queryByText('Loading preview…')).toBeNull();
    cleanup();
    show({ pending: [confirm] });
    expect(screen.queryByText(/No preview/)).toBeNull();
    expect(screen.queryByText(/Chrome/)).toBeNull();
  });

  it('sends one answer for a double click on the banner or the grant sheet', async () => {
    const reply = deferred();
    const spy = sendSpy({ takeover_continue: () => reply.promise, confirmation_answer: () => reply.promise });
    show({ pending: [takeover] }, spy.send);
    const go = screen.getByRole('button', { name: 'Continue' });
    fireEvent.click(go);
    fireEvent.click(go);
    expect(go.getAttribute('aria-busy')).toBe('true');
    cleanup();
    show({ pending: [grant] }, spy.send);
    fireEvent.click(screen.getByRole('button', { name: 'This task' }));
    fireEvent.click(screen.getByRole('button', { name: 'Always' }));
    expect(spy.sent.map((c) => c.cmd)).toEqual(['takeover_continue', 'confirmation_answer']);
    reply.resolve(null);
    await settle();
  });

  it('targets the first host of a grant and turns its choices into answers', async () => {
    expect(grantTargetOf({ hosts: ['a.example', 'b.example'] })).toEqual({ host: 'a.example' });
    expect(grantTargetOf(undefined)).toEqual({ apps: [] });
    const spy = sendSpy();
    show({ pending: [grant] }, spy.send);
    expect(document.querySelector('.qor-grant h2')?.textContent).toBe('Allow qor to find files in ~/Documents, ~/Downloads?');
    fireEvent.click(screen.getByRole('button', { name: 'Always' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    const id = grant.request.confirmationId;
    expect(spy.sent).toEqual([
      { cmd: 'confirmation_answer', confirmationId: id, status: 'approved', answer: 'always' },
      { cmd: 'confirmation_answer', confirmationId: id, status: 'denied' },
    ]);
  });

  it('answers a confirmation with its id and status only, and says the answer is kept while offline', async () => {
    const spy = sendSpy();
    show({ pending: [confirm], relay: { state: 'reconnecting', since: NOW - 1000 } }, spy.send);
    expect(screen.getByText('This computer is offline. Your answer is kept and runs when it reconnects.')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Upload cv-2025.pdf' }));
    });
    expect(spy.sent).toEqual([{ cmd: 'confirmation_answer', confirmationId: confirm.request.confirmationId, status: 'approved' }]);
  });
});

describe('a spent budget', () => {
  it('hands off to the profile page of the service instead of leaving the sheet', () => {
    const budget: PendingItem = {
      status: 'pending',
      request: {
        ...base.pending[0]!.request,
        kind: 'budget',
        title: 'Today’s budget is spent',
        primaryLabel: 'Continue tomorrow',
        preview: { kind: 'budget', bucket: 'model', used: '£2.00', resetsAt: NOW + 60 * 60_000 },
      },
    };
    const spy = sendSpy();
    show({ pending: [budget] }, spy.send);
    const link = screen.getByRole('link', { name: 'Raise my budget' });
    expect(link.getAttribute('href')).toBe('https://app.qor.test/profile');
    expect(fireEvent.click(link)).toBe(false);
    expect(spy.sent).toEqual([{ cmd: 'open_qor', path: '/profile' }]);
  });
});

describe('the foot', () => {
  it('hands devices and the theme off to the service', () => {
    const spy = sendSpy();
    show({}, spy.send);
    const foot = within(document.querySelector<HTMLElement>('.desk-foot')!);
    fireEvent.click(foot.getByRole('button', { name: 'Manage in qor' }));
    fireEvent.click(foot.getByRole('button', { name: 'Change' }));
    expect(spy.sent).toEqual([
      { cmd: 'open_qor', path: '/devices' },
      { cmd: 'open_qor', path: '/profile' },
    ]);
  });
});
