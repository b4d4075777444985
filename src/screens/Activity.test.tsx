// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { previewState } from '../preview-state.ts';
import { sendSpy } from '../test/send-spy.ts';
import { Activity } from './Activity.tsx';

afterEach(cleanup);

const types = () => [...document.querySelectorAll('li[data-type]')].map((li) => li.getAttribute('data-type'));
const pressed = () =>
  within(screen.getByRole('group', { name: 'Show' }))
    .getAllByRole('button')
    .filter((b) => b.getAttribute('aria-pressed') === 'true')
    .map((b) => b.textContent);

describe('activity screen', () => {
  it('filters by type, and a new document keeps the filter', () => {
    const state = previewState();
    const { rerender } = render(<Activity state={state} send={sendSpy().send} />);
    expect(pressed()).toEqual(['All']);
    expect(types()).toHaveLength(4);
    // This device's rows carry its name.
    expect(screen.getByText('· Sample computer')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Devices' }));
    expect(pressed()).toEqual(['Devices']);
    expect(types()).toEqual(['device.paired']);

    const more = { ...state.activity[0]!, id: '00000000-0000-4000-8000-0000000000aa', seq: 9, type: 'device.renamed' as const };
    rerender(<Activity state={{ ...state, activity: [...state.activity, more] }} send={sendSpy().send} />);
    expect(pressed()).toEqual(['Devices']);
    expect(types()).toEqual(['device.renamed', 'device.paired']);
  });

  it('shows the empty line under any filter when there is no activity', () => {
    render(<Activity state={{ ...previewState(), activity: [] }} send={sendSpy().send} />);
    fireEvent.click(screen.getByRole('button', { name: 'Permissions' }));
    expect(screen.getByText('Nothing yet. Everything qor does for you will appear here.')).toBeTruthy();
  });
});
