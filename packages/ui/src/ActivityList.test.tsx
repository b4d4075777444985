// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';
import { ActivityList, filterEvents } from './ActivityList.tsx';
import { DeviceCard, appNameFor, platformLabel } from './DeviceCard.tsx';
import { OfflineNotice } from './OfflineNotice.tsx';
import { IDS, MIN, NOW, device, event } from './test/fixtures.ts';

const savedTz = process.env.TZ;
process.env.TZ = 'Europe/London';
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});
afterEach(cleanup);

const EVENTS = [
  event(3, { type: 'grant.created', summary: 'Allowed jobs.example.org', deviceId: IDS.device }),
  event(5, { type: 'confirmation.approved', summary: 'Sent the application', taskId: IDS.task }),
  event(1, { type: 'device.paired', summary: 'Paired Ada’s laptop', deviceId: IDS.device }),
  event(4, { type: 'automation.paused', summary: 'Paused all automation', actor: 'you' }),
  event(2, { type: 'takeover.started', summary: 'You signed in', deviceId: IDS.otherDevice, taskId: IDS.task }),
];

const seqs = () => [...document.querySelectorAll('li[data-seq]')].map((li) => Number((li as HTMLElement).dataset['seq']));

describe('filterEvents', () => {
  it.each([
    [undefined, [3, 5, 1, 4, 2]],
    [{ type: 'all' }, [3, 5, 1, 4, 2]],
    [{ type: 'permissions' }, [3, 4]],
    [{ type: 'confirmations' }, [5, 2]],
    [{ type: 'devices' }, [1]],
    [{ deviceId: IDS.device }, [3, 1]],
    [{ deviceId: '' }, [3, 5, 1, 4, 2]],
    [{ taskId: IDS.task, type: 'confirmations' }, [5, 2]],
    [{ deviceId: IDS.otherDevice, type: 'permissions' }, []],
  ] as const)('%j keeps %j', (filters, want) => {
    expect(filterEvents(EVENTS, filters).map((e) => e.seq)).toEqual(want);
  });
});

describe('ActivityList', () => {
  it('orders by seq, newest first by default, and keeps equal seqs in their given order', () => {
    const twins = [event(7, { summary: 'first seven' }), event(7, { summary: 'second seven' })];
    const { rerender } = render(<ActivityList events={[...EVENTS, ...twins]} now={NOW} />);
    expect(seqs()).toEqual([7, 7, 5, 4, 3, 2, 1]);
    expect(screen.getByText('first seven').closest('li')!.nextElementSibling!.textContent).toContain('second seven');
    rerender(<ActivityList events={EVENTS} now={NOW} order="oldest" filters={{ type: 'permissions' }} />);
    expect(seqs()).toEqual([3, 4]);
  });

  it('puts live progress after the events in either order', () => {
    const live = [{ message: 'Reading the job advert', pct: 33.4 }, { message: 'Waiting for the page' }];
    for (const order of ['newest', 'oldest'] as const) {
      render(<ActivityList events={EVENTS.slice(0, 2)} liveProgress={live} now={NOW} order={order} />);
      const items = screen.getAllByRole('listitem');
      expect(items.map((li) => li.dataset['live'] ?? li.dataset['seq'])).toEqual(
        order === 'newest' ? ['5', '3', 'true', 'true'] : ['3', '5', 'true', 'true'],
      );
      expect(items[2]!.textContent).toBe('qorReading the job advert33%');
      expect(items[3]!.querySelector('.qor-activity__time')!.textContent).toBe('');
      cleanup();
    }
  });

  it('shows the empty line only when there is nothing at all', () => {
    render(<ActivityList events={EVENTS} filters={{ type: 'devices', deviceId: IDS.otherDevice }} />);
    expect(screen.getByText('Nothing yet. Everything qor does for you will appear here.')).toBeTruthy();
    expect(screen.queryByRole('list')).toBeNull();
    cleanup();
    render(<ActivityList events={[]} liveProgress={[{ message: 'Starting' }]} />);
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    expect(screen.queryByText(/Nothing yet/)).toBeNull();
    expect(screen.getByRole('list').getAttribute('aria-live')).toBe('polite');
  });

  it.each([
    [undefined, null],
    [null, 'Verification pending'],
    [0, 'Verification pending'],
    [NOW - 29 * MIN, 'Chain verified at 13:31'],
  ])('shows the chain state for %s', (chainVerifiedAt, want) => {
    render(<ActivityList events={[]} chainVerifiedAt={chainVerifiedAt} />);
    const region = screen.getByRole('region', { name: 'Activity' });
    expect(region.querySelector('.qor-activity__head .qor-meta')?.textContent ?? null).toBe(want);
  });

  it('fills a row with actor, device name, picture, journal state and time', () => {
    const withThumb = event(9, {
      actor: 'you',
      type: 'skill.completed',
      summary: 'Attached your CV',
      deviceId: IDS.device,
      data: { thumbnailRef: 'u1/agent/t1/step-17-thumb.jpg' },
      deviceJournalHead: 'b'.repeat(64),
      ts: NOW - 26 * 60 * MIN,
    });
    const warned = event(8, { summary: 'Checked the form', ts: NOW - 5 * MIN });
    const thumbnailSrc = vi.fn((ref: string) => `blob:${ref}`);
    render(
      <ActivityList
        events={[withThumb, warned]}
        deviceNames={{ [IDS.device]: 'Ada’s laptop' }}
        thumbnailSrc={thumbnailSrc}
        journalStatus={(e) => (e.seq === 8 ? 'warn' : e.deviceJournalHead ? 'ok' : undefined)}
        now={NOW}
      />,
    );
    const [first, second] = screen.getAllByRole('listitem');
    expect(first!.dataset['type']).toBe('skill.completed');
    expect(within(first!).getByText('You').className).toBe('qor-activity__actor');
    expect(within(first!).getByText('· Ada’s laptop')).toBeTruthy();
    expect(within(first!).getByRole('link', { name: /Preview/ }).getAttribute('href')).toBe(
      'blob:u1/agent/t1/step-17-thumb.jpg',
    );
    expect(within(first!).getByText('Device journal matches')).toBeTruthy();
    const time = first!.querySelector('time')!;
    expect(time.getAttribute('datetime')).toBe(new Date(NOW - 26 * 60 * MIN).toISOString());
    expect(time.textContent).toBe('Yesterday 12:00');
    expect(within(second!).getByText('Journal not verified').className).toContain('qor-pill--warn');
    expect(second!.querySelector('time')!.textContent).toBe('13:55');
  });

  it('shows no picture without a way to resolve it, and trusts the journal head by default', () => {
    render(
      <ActivityList
        events={[event(1, { data: { thumbnailRef: 'x' }, deviceJournalHead: 'c'.repeat(64) }), event(2, { data: ['thumbnailRef'] })]}
        now={NOW}
      />,
    );
    expect(screen.queryByRole('link')).toBeNull();
    expect(screen.getAllByText('Device journal matches')).toHaveLength(1);
  });
});

describe('DeviceCard', () => {
  it.each([
    ['browser_extension', 'edge', 'qor for Edge'],
    ['browser_extension', 'firefox', 'qor for Chrome'],
    ['browser_extension', null, 'qor for Chrome'],
    ['desktop', 'macos', 'qor for Mac'],
    ['desktop', 'Linux', 'qor for Linux (beta)'],
    ['desktop', 'windows', 'qor for Windows'],
    ['desktop', null, 'qor for Mac / Windows'],
  ] as const)('a %s on %s is %j', (kind, platform, name) => {
    expect(appNameFor(kind, platform)).toBe(name);
  });

  it('labels the platform with its version, and nothing for none', () => {
    expect(platformLabel('chrome', '150')).toBe('Chrome 150');
    expect(platformLabel('macos', null)).toBe('macOS');
    expect(platformLabel(null, '15')).toBeUndefined();
    expect(platformLabel('beos', '5')).toBeUndefined();
  });

  it.each([
    [true, {}, 3, 'Online · qor for Windows · Windows 11 · v1.1.5 · 3 permissions · from London'],
    [false, {}, 1, 'Last seen 5 min ago · qor for Windows · Windows 11 · v1.1.5 · 1 permission · from London'],
    [false, { lastSeenAt: 0, platform: null, appVersion: null, lastIpCity: null }, undefined, 'Offline · qor for Mac / Windows'],
  ] as const)('online %s with %j reads %j', (online, over, count, meta) => {
    render(<DeviceCard device={device(over)} online={online} permissionCount={count} now={NOW} />);
    expect(document.querySelector('.qor-device__meta')!.textContent).toBe(meta);
    expect((document.querySelector('.qor-device') as HTMLElement).dataset['online']).toBe(String(online));
    expect(document.querySelector('.qor-device__dot')!.className).toContain(online ? 'qor-dot--ok' : 'qor-dot');
  });

  it('shows the given actions, never in compact form', () => {
    const onRename = vi.fn();
    const onRemove = vi.fn();
    render(<DeviceCard device={device()} online onRename={onRename} onRemove={onRemove} framed />);
    expect(document.querySelector('.qor-device')!.className).toBe('qor-device qor-device--framed');
    fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
    expect(screen.getByRole('button', { name: 'Remove' }).className).toContain('qor-btn--danger');
    expect(onRename).toHaveBeenCalled();
    cleanup();
    render(<DeviceCard device={device()} online onRename={onRename} onRemove={onRemove} compact />);
    expect(screen.queryByRole('button')).toBeNull();
    expect(document.querySelector('.qor-device__actions')).toBeNull();
    cleanup();
    render(<DeviceCard device={device()} online onRemove={onRemove} />);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Remove']);
  });
});

describe('times later than a date can hold', () => {
  // Valid by the records (any non-negative integer), yet beyond 8.64e15 a date is invalid.
  const FAR = 9e15;

  it('render as the latest representable moment instead of throwing or going blank', () => {
    render(<ActivityList events={[event(1, { ts: FAR })]} now={NOW} />);
    const time = document.querySelector('time')!;
    expect(time.getAttribute('datetime')).toBe('+275760-09-13T00:00:00.000Z');
    expect(time.textContent).toBe('13 Sept 275760');
    cleanup();

    render(<DeviceCard device={{ ...device(), lastSeenAt: FAR }} online={false} now={NOW} />);
    expect(document.querySelector('.qor-device__meta')?.textContent).toMatch(/^Last seen just now · /);
    cleanup();

    render(<OfflineNotice state="reconnecting" since={FAR} now={NOW} />);
    expect(document.querySelector('.qor-offline__since')?.textContent).toBe('Since just now');
  });
});
