// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { createRef } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { OfflineNotice, offlineMessage } from './OfflineNotice.tsx';
import { StatusLine } from './StatusLine.tsx';
import { YourTurnBanner } from './YourTurnBanner.tsx';
import { Button, FileChip, Pill, buttonClass, joinMeta } from './primitives.tsx';
import { MIN, NOW, task } from './test/fixtures.ts';

afterEach(cleanup);

describe('primitives', () => {
  it('builds button classes and passes a reference through', () => {
    expect(buttonClass()).toBe('qor-btn qor-btn--secondary');
    expect(buttonClass({ variant: 'primary', size: 'lg', block: true, className: 'x' })).toBe(
      'qor-btn qor-btn--primary qor-btn--lg qor-btn--block x',
    );
    const ref = createRef<HTMLButtonElement>();
    render(
      <Button ref={ref} variant="ghost" size="sm" aria-label="Close">
        ×
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Close' });
    expect(ref.current).toBe(button);
    expect(button.getAttribute('type')).toBe('button');
    expect(button.className).toBe('qor-btn qor-btn--ghost qor-btn--sm');
  });

  it('joins only non-empty meta parts', () => {
    expect(joinMeta(['', undefined, 'a'])).toBe('a');
    expect(joinMeta(['a', false, null, 'b'])).toBe('a · b');
  });

  it('gives a pill a dot unless it is neutral', () => {
    render(
      <>
        <Pill variant="warn">Journal not verified</Pill>
        <Pill variant="neutral">Not on this computer</Pill>
      </>,
    );
    expect(screen.getByText('Journal not verified').querySelector('.qor-pill__dot')).not.toBeNull();
    expect(screen.getByText('Not on this computer').querySelector('.qor-pill__dot')).toBeNull();
  });

  it('makes a file chip a link, a button or plain text', () => {
    const onClick = vi.fn();
    render(
      <>
        <FileChip name="a.pdf" href="https://example.com/a.pdf" meta="1 page" />
        <FileChip name="b.docx" onClick={onClick} />
        <FileChip name="c" />
      </>,
    );
    const link = screen.getByRole('link', { name: /a\.pdf/ });
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.textContent).toBe('PDFa.pdf1 page');
    fireEvent.click(screen.getByRole('button', { name: 'b.docx' }));
    expect(onClick).toHaveBeenCalled();
    const plain = screen.getByText('c').closest('.qor-chip')!;
    expect(plain.tagName).toBe('SPAN');
    expect(plain.querySelector('.qor-chip__kind')!.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('StatusLine', () => {
  const text = () => document.querySelector('.qor-status__text')!.textContent;
  const dot = () => document.querySelector('.qor-status .qor-dot')!;
  const sub = () => document.querySelector('.qor-status__sub')?.textContent;

  it.each([
    [{ status: 'paused', statusLine: '', takeover: { reason: 'login' } }, 'Paused. Your turn to sign in.'],
    [{ status: 'paused', statusLine: '' }, 'Waiting for you.'],
    [{ status: 'waiting_user', statusLine: '' }, 'Waiting for you.'],
    [{ status: 'paused', statusLine: 'Signing in', takeover: { reason: 'login' } }, 'Signing in'],
  ] as const)('words %j', (over, want) => {
    render(<StatusLine task={task(over)} />);
    expect(text()).toBe(want);
  });

  it.each([
    ['running', true, 'qor-dot qor-dot--accent qor-dot--pulse'],
    ['waiting_device', true, 'qor-dot qor-dot--accent qor-dot--pulse'],
    ['running', false, 'qor-dot qor-dot--accent'],
    ['completed', true, 'qor-dot qor-dot--ok'],
    ['failed', true, 'qor-dot'],
  ] as const)('a %s task (executing %s) has dot %j', (status, executing, cls) => {
    render(<StatusLine task={task({ status })} executing={executing} />);
    expect(dot().className).toBe(cls);
    expect(screen.queryByText('qor is working') !== null).toBe(executing);
  });

  it('announces politely and shows step, device and cost unless compact', () => {
    const { rerender } = render(<StatusLine task={task()} deviceName="Ada’s laptop" costGbp="0.42" />);
    const region = screen.getByRole('status');
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(region.getAttribute('aria-atomic')).toBe('true');
    expect(sub()).toBe('Step 7 of 40 · Ada’s laptop · Cost ≈ £0.42');
    rerender(<StatusLine task={task()} />);
    expect(sub()).toBe('Step 7 of 40');
    rerender(<StatusLine task={task()} deviceName="x" compact />);
    expect(sub()).toBeUndefined();
  });
});

describe('YourTurnBanner', () => {
  it('carries the reason, names the site and continues unless busy', () => {
    const onContinue = vi.fn();
    const { rerender } = render(<YourTurnBanner reason="2fa" site="Example Careers" onContinue={onContinue} />);
    const region = screen.getByRole('region', { name: 'Your turn' });
    expect(region.dataset['reason']).toBe('2fa');
    expect(region.textContent).not.toContain('2fa');
    expect(screen.getByText("Sign in to Example Careers yourself. qor isn't watching while you do.")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(onContinue).toHaveBeenCalledTimes(1);
    rerender(<YourTurnBanner reason="2fa" site="Example Careers" onContinue={onContinue} mirrored busy />);
    const button = screen.getByRole('button', { name: 'Your turn in Chrome — Continue' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
  });
});

describe('OfflineNotice', () => {
  it.each([
    ['reconnecting', 'Reconnecting…', true],
    ['unreachable', 'qor is unreachable. Your tasks will continue when it is back.', true],
    ['device_offline', 'Your Chrome went offline; qor will continue when it reconnects.', false],
    ['device_offline_long', 'Chrome has been offline for 30 minutes. Open the panel to continue.', false],
    ['removed', 'This device was removed from qor.', false],
    ['update_required', 'Update qor for Chrome to continue.', false],
  ] as const)('%s says %j and shows since: %s', (state, message, since) => {
    const { container } = render(<OfflineNotice state={state} since={NOW - 5 * MIN} now={NOW} />);
    const notice = container.querySelector<HTMLElement>('.qor-offline')!;
    expect(notice.dataset['state']).toBe(state);
    expect(notice.querySelector('.qor-offline__message')!.textContent).toBe(message);
    expect(notice.querySelector('.qor-offline__since')?.textContent).toBe(since ? 'Since 5 min ago' : undefined);
  });

  it('announces its message once, and not the since line as it changes', async () => {
    const { rerender } = render(<OfflineNotice state="reconnecting" since={NOW - 5 * MIN} now={NOW} />);
    const live = screen.getByRole('status');
    await waitFor(() => expect(live.textContent).toBe('Reconnecting…'));
    const changes: string[] = [];
    const watch = new MutationObserver(() => changes.push(live.textContent ?? ''));
    watch.observe(live, { childList: true, subtree: true, characterData: true });
    rerender(<OfflineNotice state="reconnecting" since={NOW - 5 * MIN} now={NOW + 2 * MIN} />);
    expect(document.querySelector('.qor-offline__since')?.textContent).toBe('Since 7 min ago');
    rerender(<OfflineNotice state="unreachable" since={NOW - 5 * MIN} now={NOW + 2 * MIN} />);
    await waitFor(() => expect(live.textContent).toBe(offlineMessage('unreachable')));
    expect(screen.getByRole('status')).toBe(live);
    expect(changes.at(-1)).toBe(offlineMessage('unreachable'));
    expect(changes).not.toContain('Since 7 min ago');
    expect(live.textContent).not.toContain('Since');
    watch.disconnect();
  });

  it('offers Update only with an address, and uses the given names', () => {
    const { container, rerender } = render(<OfflineNotice state="update_required" appName="qor for Windows" />);
    const message = () => container.querySelector('.qor-offline__message')?.textContent;
    expect(message()).toBe('Update qor for Windows to continue.');
    expect(screen.queryByRole('link')).toBeNull();
    rerender(<OfflineNotice state="update_required" updateHref="https://example.com/update" />);
    const link = screen.getByRole('link', { name: 'Update' });
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    rerender(<OfflineNotice state="device_offline" deviceName="Edge" />);
    expect(message()).toBe('Your Edge went offline; qor will continue when it reconnects.');
  });
});
