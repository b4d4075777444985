// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BridgeCommand } from '../bridge.ts';
import { sendSpy } from '../test/send-spy.ts';
import { BrowserBar } from './BrowserBar.tsx';
import { type PageAction, actionNote, failureText } from './browser-bar-text.ts';

const PROJECT = '5b0e6a52-8f1c-4d2e-9a37-1c4b8d6e2f90';
const OTHER = '2c7f4e19-6a3b-4f5d-8e21-9b0a7c6d5e43';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Lets the timers run `ms` and every reply they started settle. */
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

function mount(answers: Parameters<typeof sendSpy>[0] = {}, signingIn = false) {
  const spy = sendSpy({ panel_url: { url: 'https://jobs.example.org/42' }, panel_project: { projectId: null }, ...answers });
  const utils = render(<BrowserBar send={spy.send} signingIn={signingIn} />);
  return { ...spy, ...utils };
}

const field = () => screen.getByRole('textbox', { name: 'Address' }) as HTMLInputElement;
const actions = () => [...document.querySelectorAll('.bbar__btn')].map((b) => b.textContent);
const note = () => document.querySelector('.bbar__note');

describe('the notes of a page action', () => {
  it.each([
    ['save', { title: 'Intern', fitWord: 'Strong fit' }, undefined, 'Saved: Intern · Strong fit'],
    ['save', { title: 'Intern', company: 'Acme', fitWord: null }, undefined, 'Saved: Intern at Acme'],
    ['material', { duplicate: true }, 'Thesis', 'Already in Thesis.'],
    ['material', { title: 'Week 3 notes' }, undefined, 'Added to your workspace: Week 3 notes.'],
    ['trip', { item: { status: 'idea' }, assumed: ['dates', 'price'] }, 'Lisbon', 'Saved to Lisbon as an idea: this page. Check dates, price.'],
    ['trip', { item: { status: 'booked', title: 'Hotel Sol' } }, undefined, 'Saved to your trip as booked: Hotel Sol.'],
    ['ask', {}, undefined, 'Ask qor about it on the left.'],
    ['apply', { saved: { title: 'Intern', company: 'Acme' } }, undefined, 'Applying to Acme. Follow it in qor on the left.'],
    ['apply', null, undefined, 'Applying to this job. Follow it in qor on the left.'],
    ['signin_done', {}, undefined, undefined],
  ] as [PageAction, unknown, string | undefined, string | undefined][])('%s with %j in %s', (action, reply, ws, want) => {
    expect(actionNote(action, reply, ws)).toBe(want);
  });

  it('keeps a failure short', () => {
    expect(failureText('the panel is closed')).toBe('the panel is closed');
    expect(failureText('x'.repeat(199))).toBe('x'.repeat(199));
    expect(failureText('x'.repeat(200))).toBe('That did not work. Try again.');
    expect(failureText('')).toBe('That did not work. Try again.');
  });
});

describe('browser bar', () => {
  it('follows the panel address, except while the user types, and shows about:blank as empty', async () => {
    let url = 'about:blank';
    const spy = mount({ panel_url: () => ({ url }) });
    await advance(0);
    expect(field().value).toBe('');
    expect(actions()).toEqual(['Ask qor']);
    expect((document.querySelector('.bbar__btn') as HTMLButtonElement).disabled).toBe(true);

    url = 'https://jobs.example.org/42';
    await advance(800);
    expect(field().value).toBe(url);
    expect((document.querySelector('.bbar__btn') as HTMLButtonElement).disabled).toBe(false);

    fireEvent.focus(field());
    fireEvent.input(field(), { target: { value: 'lisbon hotels' } });
    url = 'https://elsewhere.example/';
    await advance(2400);
    expect(field().value).toBe('lisbon hotels');

    fireEvent.submit(field().closest('form')!);
    expect(spy.of('panel_nav')).toEqual([{ cmd: 'panel_nav', action: 'go', url: 'lisbon hotels' }]);
    await advance(800);
    expect(field().value).toBe('https://elsewhere.example/');
  });

  it('asks the host nothing while hidden with its panel, and catches up when shown', async () => {
    let hidden = false;
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
    try {
      let url = 'https://jobs.example.org/42';
      const spy = mount({ panel_url: () => ({ url }) });
      await advance(1600);
      const asked = () => spy.of('panel_url').length + spy.of('panel_project').length;
      const before = asked();
      hidden = true;
      document.dispatchEvent(new Event('visibilitychange'));
      url = 'https://jobs.example.org/43';
      await advance(10_000);
      expect(asked()).toBe(before);
      hidden = false;
      document.dispatchEvent(new Event('visibilitychange'));
      await advance(0);
      expect(field().value).toBe(url);
      const shown = spy.of('panel_url').length;
      await advance(1600);
      expect(spy.of('panel_url').length).toBe(shown + 2);
    } finally {
      visibility.mockRestore();
    }
  });

  it('looks a workspace up once per project and drops it at once when the project goes', async () => {
    let projectId: string | null = PROJECT;
    const spy = mount({
      panel_project: () => ({ projectId }),
      panel_workspace: (c: BridgeCommand) =>
        c.cmd === 'panel_workspace' && c.projectId === PROJECT ? { id: PROJECT, name: 'Job hunt', kind: 'job_search' } : { id: OTHER, name: 'Odd' },
    });
    await advance(0);
    expect(actions()).toEqual(['Ask qor', 'Save job', 'Apply with qor']);
    expect(document.querySelector('.bbar__btn')?.getAttribute('title')).toBe('Chat about this page in Job hunt');
    await advance(4500);
    expect(spy.of('panel_project').length).toBe(4);
    expect(spy.of('panel_workspace').length).toBe(1);

    projectId = null;
    await advance(1500);
    expect(actions()).toEqual(['Ask qor']);

    // A workspace without a string kind counts as none.
    projectId = OTHER;
    await advance(1500);
    expect(actions()).toEqual(['Ask qor']);
    expect(document.querySelector('.bbar__btn')?.getAttribute('title')).toBe('Chat about this page in qor');
  });

  it('asks again after a failed look-up', async () => {
    let fail = true;
    const spy = mount({
      panel_project: { projectId: PROJECT },
      panel_workspace: () => (fail ? Promise.reject(new Error('no app')) : { id: PROJECT, name: 'Lisbon', kind: 'travel' }),
    });
    await advance(0);
    expect(actions()).toEqual(['Ask qor']);
    fail = false;
    await advance(1500);
    expect(spy.of('panel_workspace').length).toBe(2);
    expect(actions()).toEqual(['Ask qor', 'Save to trip']);
  });

  it('runs a page action in the workspace with a busy note, then an ok note for 6 s', async () => {
    let finish!: (v: unknown) => void;
    const spy = mount({
      panel_project: { projectId: PROJECT },
      panel_workspace: { id: PROJECT, name: 'Lisbon', kind: 'travel' },
      panel_action: () => new Promise((r) => (finish = r)),
    });
    await advance(0);
    fireEvent.click(screen.getByRole('button', { name: 'Save to trip' }));
    expect(spy.of('panel_action')).toEqual([{ cmd: 'panel_action', action: 'trip', projectId: PROJECT }]);
    expect(note()?.textContent).toBe('Reading the page for your trip…');
    expect(actions()).toEqual([]);
    // A busy note does not time out.
    await advance(10_000);
    expect(note()?.className).toBe('bbar__note bbar__note--busy');

    await act(async () => finish({ item: { status: 'booked', title: 'Hotel Sol' } }));
    await advance(0);
    expect(note()?.textContent).toBe('Saved to Lisbon as booked: Hotel Sol.');
    await advance(5999);
    expect(note()).not.toBeNull();
    await advance(1);
    expect(note()).toBeNull();
    expect(actions()).toEqual(['Ask qor', 'Save to trip']);
  });

  it('shows a long failure as the general line, and a failed go as an error note', async () => {
    const spy = mount({
      panel_action: () => Promise.reject(new Error('x'.repeat(250))),
      panel_nav: (c: BridgeCommand) => (c.cmd === 'panel_nav' && c.action === 'go' ? Promise.reject('not an address') : null),
    });
    await advance(0);
    fireEvent.click(screen.getByRole('button', { name: 'Ask qor' }));
    await advance(0);
    expect(note()?.textContent).toBe('That did not work. Try again.');
    expect(note()?.className).toContain('bbar__note--error');

    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await advance(0);
    expect(note()?.textContent).toBe('That did not work. Try again.');
    fireEvent.submit(field().closest('form')!);
    await advance(0);
    expect(note()?.textContent).toBe('not an address');
    expect(spy.of('panel_nav').map((c) => c.cmd === 'panel_nav' && c.action)).toEqual(['back', 'go']);
  });

  it('while signing in shows only the notice and hands the browser back', async () => {
    const spy = mount({ panel_action: null }, true);
    await advance(0);
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Close the browser' })).toBeNull();
    expect(screen.getByText('Sign in here. qor is not controlling this browser while you do.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: "I've signed in" }));
    expect(spy.of('panel_action')).toEqual([{ cmd: 'panel_action', action: 'signin_done' }]);
  });

  it('says so when handing the browser back fails, and gives it one click at a time', async () => {
    let finish!: (v: unknown) => void;
    const spy = mount({ panel_action: () => new Promise((r) => (finish = r)) }, true);
    await advance(0);
    const done = screen.getByRole('button', { name: "I've signed in" });
    fireEvent.click(done);
    fireEvent.click(done);
    expect(spy.of('panel_action')).toHaveLength(1);
    await act(async () => finish({ ok: false }));
    await advance(0);
    expect(screen.getByRole('status').textContent).toBe('That did not work. Try again.');
  });

  it('keeps one live region in the bar and changes its text, in both modes', async () => {
    const spy = mount({ panel_action: { ok: false } });
    await advance(0);
    const live = screen.getByRole('status');
    expect(live.textContent).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Ask qor' }));
    await advance(0);
    // A refusal without a message reads as the bar's own failure line, never a bare word.
    expect(screen.getByRole('status')).toBe(live);
    expect(live.textContent).toBe('That did not work. Try again.');
    spy.rerender(<BrowserBar send={spy.send} signingIn />);
    expect(screen.getByRole('status')).toBe(live);
    await advance(6000);
    expect(live.textContent).toBe('Sign in here. qor is not controlling this browser while you do.');
  });

  it('stops polling when the page goes', async () => {
    const spy = mount();
    await advance(0);
    spy.unmount();
    const before = spy.sent.length;
    await advance(10_000);
    expect(spy.sent.length).toBe(before);
  });
});
