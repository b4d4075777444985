// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from './App.tsx';
import { copy, desktopCopy } from './copy.ts';
import { PAINTED_MARK } from './render-marks.ts';
import { hostBridge } from './bridge.ts';
import { previewState } from './preview-state.ts';
import { routeFromHash } from './route.ts';
import { FakeHost } from './test/fake-host.ts';
import { resolveTheme } from './theme.ts';
import type { DesktopTrayState } from './tray-state.ts';
import { toSendOutcome } from './useTray.ts';

const tick = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));

const doc = (over: Partial<DesktopTrayState> = {}): DesktopTrayState => ({ ...previewState(), ...over });
const paired = doc();
const inCode = doc({ pairing: { stage: 'code', userCode: 'BCDF-GHJK' } });

/** Renders the page as the host shows it, with a fake shell behind the real host bridge. */
async function mount(answers: Record<string, unknown> = {}, platform?: string) {
  const host = new FakeHost();
  host.answers = answers;
  if (platform !== undefined) host.platform = platform;
  const bridge = hostBridge(host);
  render(<App bridge={bridge} />);
  await tick();
  const emit = async (payload: unknown) => {
    await act(() => host.emit(payload));
  };
  return { host, bridge, emit };
}

const busy = () => document.querySelector('main.desk-app[aria-busy="true"]');
const navButtons = () => screen.queryAllByRole('button').filter((b) => b.closest('nav'));

afterEach(() => {
  cleanup();
  history.replaceState(null, '', '/');
  document.documentElement.setAttribute('data-theme', 'light');
});

describe('app shell', () => {
  it('shows the busy wordmark until a valid document arrives, and drops invalid ones', async () => {
    const { bridge, emit } = await mount();
    expect(busy()?.textContent).toBe('qor');

    const { relay: _relay, ...noRelay } = paired;
    await emit(noRelay);
    expect(busy()).not.toBeNull();
    expect(bridge.dropped).toBe(1);

    await emit(paired);
    expect(busy()).toBeNull();
    expect(navButtons().map((b) => [b.textContent, b.getAttribute('aria-current')])).toEqual([
      ['Tasks', 'page'],
      ['Activity', null],
      ['Settings', null],
    ]);
    expect(screen.getByText('Waiting for you to confirm the upload')).toBeTruthy();

    // A broken document changes nothing on screen.
    await emit({ ...paired, tasks: [], theme: 'sepia' });
    expect(bridge.dropped).toBe(2);
    expect(screen.getByText('Waiting for you to confirm the upload')).toBeTruthy();
  });

  it('takes the answer of state_get unless an event came first', async () => {
    const first = await mount({ qor_state_get: inCode });
    expect(first.host.commands()).toEqual(['qor_state_get']);
    expect(screen.getByText('BCDF-GHJK')).toBeTruthy();
    cleanup();

    let answer!: (v: unknown) => void;
    const late = new Promise((r) => (answer = r));
    const { emit } = await mount({ qor_state_get: () => late });
    await emit(paired);
    answer(inCode);
    await tick();
    expect(screen.queryByText('BCDF-GHJK')).toBeNull();
    expect(navButtons()).toHaveLength(3);
  });

  it('shows the approved stage after a pairing in this page, then the wizard without navigation', async () => {
    const { host, emit } = await mount({ qor_settings_set: null });
    await emit(inCode);
    expect(screen.getByRole('region', { name: 'Pair this device with qor' }).dataset['stage']).toBe('code');
    await emit(doc({ settings: { roots: [], wizardDone: false } }));
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await tick();
    expect(screen.getByRole('heading', { name: 'Set up qor on this computer' })).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'qor' })).toBeTruthy();
    expect(navButtons()).toEqual([]);
    // A later approved document does not bring the approved screen back.
    await emit(doc({ settings: { roots: [], wizardDone: false } }));
    expect(screen.queryByRole('button', { name: 'Done' })).toBeNull();
    // Done only moves the page on; it sends nothing.
    expect(host.commands()).toEqual(['qor_state_get']);
  });

  it('never shows the approved stage to a page that opens paired', async () => {
    const { emit } = await mount();
    await emit(doc({ settings: { roots: [], wizardDone: false } }));
    expect(screen.queryByRole('button', { name: 'Done' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'Set up qor on this computer' })).toBeTruthy();
  });

  it.each([
    ['#/settings', 'settings'],
    ['#settings', 'settings'],
    ['#activity', 'activity'],
    ['#nonsense', 'sheet'],
    ['', 'sheet'],
  ])('opens the fragment %j on the %s screen', async (hash, screenName) => {
    history.replaceState(null, '', `/${hash}`);
    const { emit } = await mount();
    await emit(paired);
    expect(document.querySelector('[data-screen]')?.getAttribute('data-screen')).toBe(screenName);
  });

  it('follows the fragment the host sets and sets it when the user navigates', async () => {
    const { emit } = await mount();
    await emit(paired);
    await act(() => {
      location.hash = '#activity';
      dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(document.querySelector('[data-screen]')?.getAttribute('data-screen')).toBe('activity');
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await tick();
    expect(location.hash).toBe('#settings');
    expect(screen.getByRole('button', { name: 'Settings' }).getAttribute('aria-current')).toBe('page');
  });

  it('shows the browser bar at once, without waiting for state', async () => {
    history.replaceState(null, '', '/#browserbar');
    const { emit } = await mount({ qor_panel_url: { url: 'https://jobs.example.org/42' }, qor_app_project: { projectId: null } });
    expect(busy()).toBeNull();
    // The bar reads the host's reply itself through the shell's settled send.
    await tick();
    expect((screen.getByRole('textbox', { name: 'Address' }) as HTMLInputElement).value).toBe('https://jobs.example.org/42');
    await emit(doc({ browser: { signingIn: true } }));
    expect(screen.queryByRole('textbox', { name: 'Address' })).toBeNull();
    expect(screen.getByRole('button', { name: "I've signed in" })).toBeTruthy();
  });

  it('applies the theme and follows the system preference only for "system"', async () => {
    let dark = false;
    const listeners = new Set<() => void>();
    const media = {
      get matches() {
        return dark;
      },
      addEventListener: (_: string, l: () => void) => listeners.add(l),
      removeEventListener: (_: string, l: () => void) => listeners.delete(l),
    };
    const original = window.matchMedia;
    window.matchMedia = ((q: string) => (q === '(prefers-color-scheme: dark)' ? media : original(q))) as typeof window.matchMedia;
    const flip = async (to: boolean) => {
      dark = to;
      await act(() => listeners.forEach((l) => l()));
    };
    const theme = () => document.documentElement.getAttribute('data-theme');
    try {
      const { emit } = await mount();
      await emit(doc({ theme: 'dark' }));
      expect(theme()).toBe('dark');
      await emit(doc({ theme: 'system' }));
      expect(theme()).toBe('light');
      await flip(true);
      expect(theme()).toBe('dark');
      await emit(doc({ theme: 'light' }));
      expect(theme()).toBe('light');
      expect(listeners.size).toBe(0);
      await flip(false);
      await flip(true);
      expect(theme()).toBe('light');
    } finally {
      window.matchMedia = original;
    }
  });
});

describe("the host's notices", () => {
  const shown = () => [...document.querySelectorAll('.desk-notice')].map((n) => n.textContent);
  afterEach(() => vi.useRealTimers());

  it('show above every screen, in order, and go when the host takes them back', async () => {
    const { host, emit } = await mount();
    await act(() => host.emit(['relaunch', 'sandbox', 'tray', 'keyring', 'no-such-notice'], 'qor://notices'));
    // Before any document: the notices stand above the busy wordmark.
    expect(busy()).not.toBeNull();
    expect(shown()).toEqual([
      desktopCopy.notices.keyring,
      desktopCopy.notices.tray,
      desktopCopy.notices.sandbox,
      desktopCopy.notices.relaunch,
    ]);
    await act(() => host.emit(['tray', 'keyring'], 'qor://notices'));
    await emit(paired);
    expect(shown()).toEqual([desktopCopy.notices.keyring, desktopCopy.notices.tray]);
    expect(document.querySelector('nav + .desk-notices')).not.toBeNull();
    await act(() => host.emit([], 'qor://notices'));
    expect(shown()).toEqual([]);
  });

  it('say vovi is down only once it has stayed down a while', async () => {
    const { host } = await mount();
    vi.useFakeTimers();
    await act(() => host.emit(['vovi'], 'qor://notices'));
    await act(() => void vi.advanceTimersByTime(2900));
    expect(shown()).toEqual([]);
    // Back within the grace: nothing was ever said.
    await act(() => host.emit([], 'qor://notices'));
    await act(() => void vi.advanceTimersByTime(5000));
    expect(shown()).toEqual([]);
    await act(() => host.emit(['vovi'], 'qor://notices'));
    await act(() => void vi.advanceTimersByTime(3000));
    expect(shown()).toEqual([desktopCopy.notices.vovi]);
  });
});

describe('what the host says about this computer', () => {
  const { device: _device, ...noDevice } = doc();

  it('names the pairing service by its origin, not a fixed one', async () => {
    const { emit } = await mount();
    await emit({ ...noDevice, qorOrigin: 'http://127.0.0.1:8123', pairing: { stage: 'code', userCode: 'BCDF-GHJK' } });
    expect(document.querySelector('.qor-pair__body')?.textContent).toBe('Go to 127.0.0.1:8123/devices/pair and enter this code. It expires in 5 minutes.');
    expect(screen.getByRole('button', { name: 'Open 127.0.0.1:8123' })).toBeTruthy();
  });

  it('words the update notice and the key line for the platform the host runs on, with no device yet', async () => {
    const { host, emit } = await mount({}, 'linux');
    await emit({ ...noDevice, relay: { state: 'stopped', notice: 'update_required' } });
    expect(document.querySelector('.qor-offline')?.textContent).toContain('Update qor for Linux (beta) to continue.');
    await act(() => {
      location.hash = '#settings';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(screen.getByText('Key stored in your system keyring')).toBeTruthy();
    // Without a keyring, the line says so rather than advising to pair again.
    await act(() => host.emit(['keyring'], 'qor://notices'));
    await emit({ ...noDevice, identity: { store: 'keychain', ok: false } });
    expect(screen.queryByText(/Remove the device in qor/)).toBeNull();
    expect(screen.getByText("qor cannot reach your system keyring, so it cannot read this device's key now.")).toBeTruthy();
  });

  it('keeps the notices\' live region in the page across screens and changes only its text', async () => {
    const { host, emit } = await mount();
    const live = document.querySelector('[role="status"].desk-notices');
    expect(live?.textContent).toBe('');
    await act(() => host.emit(['keyring'], 'qor://notices'));
    await emit(paired);
    expect(document.querySelector('[role="status"].desk-notices')).toBe(live);
    expect(live?.textContent).toBe(desktopCopy.notices.keyring);
    expect(live?.querySelectorAll('[role]').length).toBe(0);
  });
});

describe('time words', () => {
  afterEach(() => vi.useRealTimers());

  it('move on with a coarse clock, and at once when the sheet is shown again', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 10, 4, 12, 0));
    let hidden = false;
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
    try {
      const host = new FakeHost();
      render(<App bridge={hostBridge(host)} />);
      const run = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
      await run(0);
      await act(() => host.emit(doc({ relay: { state: 'reconnecting', since: Date.now() } })));
      const since = () => document.querySelector('.qor-offline__since')?.textContent;
      expect(since()).toBe('Since just now');
      await run(2 * 60_000);
      expect(since()).toBe('Since 2 min ago');

      // Hidden for an hour: nothing ticks, and the sheet is right the moment it shows.
      hidden = true;
      await act(() => void document.dispatchEvent(new Event('visibilitychange')));
      await run(60 * 60_000);
      hidden = false;
      await act(() => void document.dispatchEvent(new Event('visibilitychange')));
      expect(since()).toBe('Since 1 h ago');
    } finally {
      visibility.mockRestore();
    }
  });
});

describe('the painted mark', () => {
  it('comes after the page has painted the current document, once per show and never while hidden', async () => {
    let hidden = false;
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
    // What the sheet showed each time the mark was set.
    const seen: string[] = [];
    const mark = vi.spyOn(performance, 'mark').mockImplementation(((name: string) => {
      if (name === PAINTED_MARK) seen.push(document.querySelector('.qor-offline__since') ? 'offline' : 'online');
    }) as typeof performance.mark);
    const frame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 5))));
    const setHidden = async (h: boolean) => {
      hidden = h;
      await act(() => void document.dispatchEvent(new Event('visibilitychange')));
      await frame();
    };
    try {
      const { emit } = await mount();
      await frame();
      expect(seen).toEqual([]);
      await emit(paired);
      await frame();
      expect(seen).toEqual(['online']);
      await emit(doc({ appVersion: '9.9.9' }));
      await frame();
      expect(seen).toEqual(['online']);

      await setHidden(true);
      await emit(doc({ relay: { state: 'reconnecting', since: Date.now() } }));
      await frame();
      expect(seen).toEqual(['online']);
      await setHidden(false);
      expect(seen).toEqual(['online', 'offline']);
      // Shown again with nothing new: painted again all the same.
      await setHidden(true);
      await setHidden(false);
      expect(seen).toEqual(['online', 'offline', 'offline']);
    } finally {
      mark.mockRestore();
      visibility.mockRestore();
    }
  });
});

describe('shell helpers', () => {
  it.each([
    ['#/settings', 'settings'],
    ['#settings', 'settings'],
    ['#browserbar', 'browserbar'],
    ['#//settings', 'sheet'],
    ['#Settings', 'sheet'],
    ['', 'sheet'],
  ])('routeFromHash(%j) is %s', (hash, route) => {
    expect(routeFromHash(hash)).toBe(route);
  });

  it('resolves the theme', () => {
    expect([resolveTheme('system', true), resolveTheme('system', false), resolveTheme('dark', false), resolveTheme('light', true)]).toEqual([
      'dark',
      'light',
      'dark',
      'light',
    ]);
  });

  it.each([
    // No bare word: the screen shows its own failure line for an empty message.
    ['a reply with ok false and no message', () => Promise.resolve({ ok: false }), { ok: false, message: '' }],
    ['a reply with ok false and a message', () => Promise.resolve({ ok: false, message: 'no' }), { ok: false, message: 'no' }],
    ['a null reply', () => Promise.resolve(null), { ok: true, reply: null }],
    ['an absent reply', () => Promise.resolve(undefined), { ok: true, reply: undefined }],
    ['a host failure text', () => Promise.reject('vovi is not running'), { ok: false, message: 'vovi is not running' }],
    ['a validation error', () => Promise.reject(new Error('not a folder root')), { ok: false, message: 'not a folder root' }],
  ])('settles %s', async (_name, reply, outcome) => {
    await expect(toSendOutcome(reply())).resolves.toEqual(outcome);
  });
});

describe('render marks for the host benchmark', () => {
  it('tag each rendered document once the host asked for them', async () => {
    const marks: { at: number; tag: string }[] = [];
    (globalThis as Record<string, unknown>)['__QOR_RENDER_MARKS__'] = marks;
    try {
      const second = await mount();
      await second.emit(doc({ appVersion: 'b1' }));
      await second.emit(doc({ appVersion: 'b2' }));
      expect(marks.map((m) => m.tag)).toEqual(['b1', 'b2']);
      expect(marks[1]!.at).toBeGreaterThanOrEqual(marks[0]!.at);
    } finally {
      delete (globalThis as Record<string, unknown>)['__QOR_RENDER_MARKS__'];
    }
  });
});
