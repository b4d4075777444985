// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { previewState } from '../preview-state.ts';
import { deferred, sendSpy } from '../test/send-spy.ts';
import type { DesktopTrayState, FolderView } from '../tray-state.ts';
import { PermissionWizard } from './PermissionWizard.tsx';
import { Settings } from './Settings.tsx';
import { identityLines, scriptsLines } from './settings-lines.ts';

afterEach(cleanup);

const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));

const FOLDERS: FolderView[] = [
  { id: 'documents', label: 'Documents', path: '~/Documents', exists: true },
  { id: 'desktop', label: 'Desktop', path: '~/Desktop', exists: true },
  { id: 'downloads', label: 'Downloads', path: '~/Downloads', exists: true },
  { id: 'onedrive', label: 'OneDrive', path: '', exists: false },
];

const box = (label: string) => screen.getByRole('checkbox', { name: new RegExp(label) }) as HTMLInputElement;
const ticked = () => FOLDERS.map((f) => box(f.label).checked);
const question = () => document.querySelector('.desk-wizard__question')?.textContent;

describe('permission wizard', () => {
  it('starts with every folder on this computer ticked and asks about them', () => {
    render(<PermissionWizard folders={FOLDERS} settings={{ roots: [], wizardDone: false }} send={sendSpy().send} onFinish={() => {}} />);
    expect(ticked()).toEqual([true, true, true, false]);
    expect(box('OneDrive').disabled).toBe(true);
    expect(screen.getByText('Step 1 of 2')).toBeTruthy();
    expect(question()).toBe('Allow qor to find files in Documents, Desktop, Downloads?');
  });

  it('saves only roots set elsewhere when nothing is ticked, then finishes', async () => {
    const spy = sendSpy();
    let finished = 0;
    const settings = { roots: ['D:\\Projects', '~/Documents'], wizardDone: false };
    const { rerender } = render(<PermissionWizard folders={FOLDERS} settings={settings} send={spy.send} onFinish={() => finished++} />);
    expect(ticked()).toEqual([true, false, false, false]);
    fireEvent.click(box('Documents'));
    expect(question()).toBe('qor will not search this computer until you choose a folder.');
    // A later document does not undo the user's choice.
    rerender(<PermissionWizard folders={FOLDERS} settings={{ ...settings }} send={spy.send} onFinish={() => finished++} />);
    expect(ticked()).toEqual([false, false, false, false]);

    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await settle();
    expect(screen.getByText('Step 2 of 2')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await settle();
    expect(spy.sent).toEqual([
      { cmd: 'settings_set', roots: ['D:\\Projects'] },
      { cmd: 'settings_set', wizardDone: true },
    ]);
    expect(finished).toBe(1);
  });

  it('moves on only once a save is done, and stays on the step with an alert when it fails', async () => {
    const folders = deferred();
    const spy = sendSpy({ settings_set: (c: { roots?: unknown }) => (c.roots ? folders.promise : { ok: false }) });
    let finished = 0;
    render(<PermissionWizard folders={FOLDERS} settings={{ roots: [], wizardDone: false }} send={spy.send} onFinish={() => finished++} />);
    const next = screen.getByRole('button', { name: 'Continue' });
    fireEvent.click(next);
    fireEvent.click(next);
    await settle();
    expect(spy.of('settings_set')).toHaveLength(1);
    expect(next.getAttribute('aria-busy')).toBe('true');
    expect(screen.getByText('Step 1 of 2')).toBeTruthy();

    folders.reject('not a folder root');
    await settle();
    expect(screen.getByText('Step 1 of 2')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('qor could not save your folders. Try again.');

    spy.answers.settings_set = (c: { roots?: unknown }) => (c.roots ? null : { ok: false });
    fireEvent.click(next);
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Step 2 of 2')).toBeTruthy();

    // vovi refused the finished mark: the wizard stays and says so.
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await settle();
    expect(finished).toBe(0);
    expect(screen.getByRole('alert').textContent).toBe('qor could not finish setting up. Try again.');
  });

  it('follows the folders that arrive late until the user ticks a box', () => {
    const send = sendSpy().send;
    const settings = { roots: [], wizardDone: false };
    const { rerender } = render(<PermissionWizard folders={[]} settings={settings} send={send} onFinish={() => {}} />);
    rerender(<PermissionWizard folders={FOLDERS} settings={settings} send={send} onFinish={() => {}} />);
    expect(ticked()).toEqual([true, true, true, false]);
    fireEvent.click(box('Desktop'));
    rerender(<PermissionWizard folders={FOLDERS.map((f) => ({ ...f }))} settings={{ roots: ['~/Documents'], wizardDone: false }} send={send} onFinish={() => {}} />);
    expect(ticked()).toEqual([true, false, true, false]);
  });

  it('shows an empty list with the no-folder question when there are no folders', () => {
    render(<PermissionWizard folders={[]} settings={{ roots: [], wizardDone: false }} send={sendSpy().send} onFinish={() => {}} />);
    expect(screen.queryAllByRole('checkbox')).toEqual([]);
    expect(question()).toBe('qor will not search this computer until you choose a folder.');
  });
});

describe('settings', () => {
  const base = previewState();
  const doc = (over: Partial<DesktopTrayState> = {}): DesktopTrayState => ({
    ...base,
    folders: FOLDERS,
    settings: { roots: ['~/Documents', 'D:\\Projects'], wizardDone: true },
    ...over,
  });
  const save = () => screen.getByRole('button', { name: 'Save folders' }) as HTMLButtonElement;

  it('enables saving only for a change, and says saved only once a document carries the roots', async () => {
    const spy = sendSpy();
    const { rerender } = render(<Settings state={doc()} send={spy.send} />);
    const statusLine = () => document.querySelector('.desk-row [role="status"]')!.textContent;
    expect(ticked()).toEqual([true, false, false, false]);
    expect(save().disabled).toBe(true);
    fireEvent.click(box('Desktop'));
    expect(save().disabled).toBe(false);
    fireEvent.click(box('Desktop'));
    expect(save().disabled).toBe(true);

    fireEvent.click(box('Desktop'));
    fireEvent.click(save());
    await settle();
    // Settings reads start at sign-in as it comes up.
    expect(spy.sent).toEqual([{ cmd: 'sign_in_start_get' }, { cmd: 'settings_set', roots: ['~/Documents', '~/Desktop', 'D:\\Projects'] }]);
    expect(statusLine()).toBe('');
    expect(save().disabled).toBe(false);

    // An unrelated document changes nothing; the one with the new roots confirms.
    rerender(<Settings state={doc({ appVersion: '1.1.6' })} send={spy.send} />);
    expect(statusLine()).toBe('');
    await act(() => rerender(<Settings state={doc({ settings: { roots: ['~/Documents', '~/Desktop', 'D:\\Projects'], wizardDone: true } })} send={spy.send} />));
    expect(statusLine()).toBe('Folders saved.');
    expect(save().disabled).toBe(true);

    fireEvent.click(box('Downloads'));
    expect(statusLine()).toBe('');
  });

  it('says so when the folders could not be saved, and saves once per click', async () => {
    const spy = sendSpy({ settings_set: { ok: false } });
    render(<Settings state={doc()} send={spy.send} />);
    fireEvent.click(box('Desktop'));
    fireEvent.click(save());
    fireEvent.click(save());
    await settle();
    expect(spy.of('settings_set')).toHaveLength(1);
    expect(document.querySelector('.desk-row [role="status"]')!.textContent).toBe('qor could not save your folders. Try again.');
    expect(save().disabled).toBe(false);
  });

  it('has no folder block without folders and no key block without identity', () => {
    const { identity: _identity, ...noIdentity } = doc({ folders: [] });
    render(<Settings state={noIdentity as DesktopTrayState} send={sendSpy().send} />);
    expect(screen.queryByRole('button', { name: 'Save folders' })).toBeNull();
    expect(screen.queryByText('Device key')).toBeNull();
    expect(screen.getByText('Running scripts')).toBeTruthy();
    expect(screen.getByText('Not available in this version.')).toBeTruthy();
    expect(screen.getByText('v1.1.5')).toBeTruthy();
  });

  it.each([
    [{ store: 'keychain', ok: true }, 'windows', 'Key stored in Windows Credential Manager', true],
    [{ store: 'keychain', ok: true }, 'linux', 'Key stored in your system keyring', true],
    [{ store: 'keychain', ok: true }, undefined, 'Key stored in your macOS Keychain', true],
    [{ store: 'dev', ok: true }, 'linux', 'Developer key stored in a file on this computer', false],
    [{ store: 'keychain', ok: false }, 'windows', "qor cannot read this device's key. Remove the device in qor, then pair again.", false],
  ] as const)('the key %j on %s reads %s', (identity, platform, line, detail) => {
    const got = identityLines(identity, platform);
    expect(got.line).toBe(line);
    expect(got.detail !== undefined).toBe(detail);
  });

  it('splits the scripts sentence at its first colon, or falls back to the desktop line', () => {
    expect(scriptsLines('Running scripts: Not available in this version.')).toEqual({
      label: 'Running scripts',
      line: 'Not available in this version.',
    });
    expect(scriptsLines('Scripts off')).toEqual({ label: 'Scripts off', line: 'Not available in this version.' });
  });

  it('hands devices and the theme off to the service', () => {
    const spy = sendSpy();
    render(<Settings state={doc()} send={spy.send} />);
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    fireEvent.click(screen.getByRole('button', { name: 'Manage in qor' }));
    expect(spy.sent).toEqual([
      { cmd: 'sign_in_start_get' },
      { cmd: 'open_qor', path: '/profile' },
      { cmd: 'open_qor', path: '/devices' },
    ]);
  });
});

describe('start at sign-in', () => {
  const sw = () => screen.queryByRole('switch', { name: 'Start qor when you sign in' }) as HTMLInputElement | null;
  const failure = () => screen.queryByText('qor could not change how it starts. Try again.');

  it.each([true, false])('shows the system’s state (%s) as the host reads it, and reads it again when shown', async (on) => {
    let system = on;
    const spy = sendSpy({ sign_in_start_get: () => ({ on: system }) });
    render(<Settings state={previewState()} send={spy.send} />);
    await settle();
    expect(sw()!.checked).toBe(on);
    // Removed by hand while the sheet was hidden: shown again, it says so.
    system = !on;
    await act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await settle();
    expect(sw()!.checked).toBe(!on);
    expect(spy.of('sign_in_start_get')).toHaveLength(2);
  });

  it('is not offered where the host cannot tell', async () => {
    render(<Settings state={previewState()} send={sendSpy({ sign_in_start_get: () => Promise.reject('not available') }).send} />);
    await settle();
    expect(sw()).toBeNull();
  });

  it('changes at once, one command per click', async () => {
    const held = deferred();
    const spy = sendSpy({ sign_in_start_get: { on: true }, sign_in_start_set: () => held.promise });
    render(<Settings state={previewState()} send={spy.send} />);
    await settle();
    fireEvent.click(sw()!);
    fireEvent.click(sw()!);
    expect(spy.of('sign_in_start_set')).toEqual([{ cmd: 'sign_in_start_set', on: false }]);
    expect(sw()!.getAttribute('aria-busy')).toBe('true');
    held.resolve({ on: false });
    await settle();
    expect(sw()!.checked).toBe(false);
    fireEvent.click(sw()!);
    await settle();
    expect(spy.of('sign_in_start_set')).toEqual([
      { cmd: 'sign_in_start_set', on: false },
      { cmd: 'sign_in_start_set', on: true },
    ]);
    expect(failure()).toBeNull();
  });

  it('says so when the change failed and stays as it was', async () => {
    const spy = sendSpy({ sign_in_start_get: { on: false }, sign_in_start_set: () => Promise.reject('the disk is full') });
    render(<Settings state={previewState()} send={spy.send} />);
    await settle();
    fireEvent.click(sw()!);
    await settle();
    expect(sw()!.checked).toBe(false);
    expect(failure()).toBeTruthy();
    expect(spy.of('sign_in_start_set')).toHaveLength(1);
  });
});
