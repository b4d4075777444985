// @vitest-environment happy-dom
import type { ConfirmationAnswer, ConfirmationResolved } from '@qor/protocol';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfirmSheet, type ConfirmSheetProps } from './ConfirmSheet.tsx';
import { IDS, MIN, NOW, PREVIEWS, request } from './test/fixtures.ts';

const hashCalls = vi.hoisted(() => ({ count: 0 }));
vi.mock('@qor/protocol', async (importOriginal) => {
  const actual = await importOriginal<typeof import('@qor/protocol')>();
  return {
    ...actual,
    previewHash: (preview: Parameters<typeof actual.previewHash>[0]) => {
      hashCalls.count += 1;
      return actual.previewHash(preview);
    },
  };
});
const { previewHash } = await vi.importActual<typeof import('@qor/protocol')>('@qor/protocol');

const savedTz = process.env.TZ;
process.env.TZ = 'Europe/London';
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

type Props = Partial<ConfirmSheetProps> & Pick<ConfirmSheetProps, 'request'>;

function setup(props: Props) {
  const onAnswer = vi.fn<(a: ConfirmationAnswer) => void | Promise<unknown>>();
  const utils = render(<ConfirmSheet onAnswer={onAnswer} answeredVia="desktop" now={NOW} inline {...props} />);
  return { onAnswer, ...utils, sheet: () => screen.getByRole('dialog') };
}

const primary = (name: string) => screen.getByRole('button', { name });
const notNow = () => screen.getByRole('button', { name: 'Not now' });

describe('answering', () => {
  it('sends the hash of the shown preview and never the mark-as-applied choice', async () => {
    const req = request('form_submit');
    const onToggle = vi.fn();
    const { onAnswer } = setup({ request: req, onAlsoMarkAppliedChange: onToggle });
    const box = screen.getByRole('checkbox', { name: 'and mark as applied in qor' }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    expect(onToggle).toHaveBeenLastCalledWith(false);
    expect(box.checked).toBe(false);

    fireEvent.click(primary('Send application'));
    await waitFor(() => expect(onAnswer).toHaveBeenCalledTimes(1));
    expect(onAnswer.mock.calls[0]![0]).toEqual({
      confirmationId: IDS.confirmation,
      status: 'approved',
      answeredVia: 'desktop',
      previewHash: previewHash(req.preview),
    });
  });

  it('answers denied with Not now, and uses a hash the surface already has', async () => {
    const { onAnswer } = setup({ request: request('form_step'), previewHash: 'f'.repeat(64), answeredVia: 'web' });
    fireEvent.click(notNow());
    await waitFor(() => expect(onAnswer).toHaveBeenCalled());
    expect(onAnswer.mock.calls[0]![0]).toEqual({
      confirmationId: IDS.confirmation,
      status: 'denied',
      answeredVia: 'web',
      previewHash: 'f'.repeat(64),
    });
  });

  it('keeps the primary button disabled while the hash is empty', () => {
    setup({ request: request('form_step'), previewHash: '' });
    expect((primary('Continue') as HTMLButtonElement).disabled).toBe(true);
    expect((notNow() as HTMLButtonElement).disabled).toBe(false);
  });

  it('hashes once per preview, not on every render', () => {
    const req = request('form_step');
    const before = hashCalls.count;
    const { rerender } = render(<ConfirmSheet request={req} onAnswer={() => {}} answeredVia="desktop" now={NOW} inline />);
    rerender(<ConfirmSheet request={req} onAnswer={() => {}} answeredVia="desktop" now={NOW + MIN} inline deviceName="Laptop" />);
    expect(hashCalls.count - before).toBe(1);
    rerender(<ConfirmSheet request={request('delete')} onAnswer={() => {}} answeredVia="desktop" now={NOW} inline />);
    expect(hashCalls.count - before).toBe(2);
  });

  it('is busy while the answer is delivered, ignores a second press and recovers from a failure', async () => {
    let fail: (e: Error) => void = () => {};
    const { onAnswer } = setup({ request: request('delete') });
    onAnswer.mockImplementation(() => new Promise((_, reject) => (fail = reject)));
    const button = primary('Delete 3 items');
    expect(button.className).toContain('qor-btn--danger');
    fireEvent.click(button);
    fireEvent.click(button);
    fireEvent.keyDown(button, { key: 'Escape' });
    expect(onAnswer).toHaveBeenCalledTimes(1);
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(true));
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect((notNow() as HTMLButtonElement).disabled).toBe(true);

    fail(new Error('bridge failed'));
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    expect(button.getAttribute('aria-busy')).toBeNull();
    fireEvent.click(notNow());
    expect(onAnswer).toHaveBeenCalledTimes(2);
  });
});

describe('questions', () => {
  it('offers the options as radio buttons and sends the chosen one', async () => {
    const { onAnswer } = setup({ request: request('question') });
    const group = screen.getByRole('group', { name: 'Your answer' });
    expect(within(group).getAllByRole('radio').map((r) => (r as HTMLInputElement).value)).toEqual([
      'Next Monday',
      'In a month',
    ]);
    expect((primary('Answer') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(group).getByRole('radio', { name: 'In a month' }));
    expect((primary('Answer') as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(primary('Answer'));
    await waitFor(() => expect(onAnswer).toHaveBeenCalled());
    expect(onAnswer.mock.calls[0]![0].answer).toBe('In a month');
  });

  it('uses a text area for free text even with options, and sends it untrimmed', async () => {
    const req = request('question', { preview: { ...PREVIEWS.question, freeText: true } });
    const { onAnswer } = setup({ request: req });
    expect(screen.queryByRole('radio')).toBeNull();
    const box = screen.getByRole('textbox', { name: 'Your answer' });
    expect(box.getAttribute('placeholder')).toBe('Type your answer');
    fireEvent.input(box, { target: { value: '   ' } });
    expect((primary('Answer') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.input(box, { target: { value: '  the 3rd  ' } });
    fireEvent.click(primary('Answer'));
    await waitFor(() => expect(onAnswer).toHaveBeenCalled());
    expect(onAnswer.mock.calls[0]![0].answer).toBe('  the 3rd  ');
  });

  it('sends no answer text with a denial', async () => {
    const req = request('question', { options: undefined });
    const { onAnswer } = setup({ request: req });
    fireEvent.input(screen.getByRole('textbox', { name: 'Your answer' }), { target: { value: 'maybe' } });
    fireEvent.click(notNow());
    await waitFor(() => expect(onAnswer).toHaveBeenCalled());
    expect(onAnswer.mock.calls[0]![0]).not.toHaveProperty('answer');
  });
});

describe('the answer limit', () => {
  it('counts down as the user types and holds the answer back once it is too long', () => {
    setup({ request: request('question', { options: undefined }) });
    const box = screen.getByRole('textbox', { name: 'Your answer' });
    const count = () => document.getElementById(box.getAttribute('aria-describedby') ?? '')?.textContent;
    expect(count()).toBe('2000 characters left');
    fireEvent.input(box, { target: { value: 'x'.repeat(1999) } });
    expect(count()).toBe('1 character left');
    fireEvent.input(box, { target: { value: 'x'.repeat(2000) } });
    expect((primary('Answer') as HTMLButtonElement).disabled).toBe(false);
    fireEvent.input(box, { target: { value: 'x'.repeat(2003) } });
    expect(count()).toBe('3 characters too many');
    expect(box.getAttribute('aria-invalid')).toBe('true');
    expect((primary('Answer') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('Escape', () => {
  it('answers denied for every kind, budget included, and goes no further', async () => {
    const outside = vi.fn();
    document.addEventListener('keydown', outside);
    const { onAnswer } = setup({ request: request('budget') });
    expect(screen.queryByRole('button', { name: 'Not now' })).toBeNull();
    expect(screen.getByRole('link', { name: 'Raise my budget' }).getAttribute('href')).toBe('/profile');
    fireEvent.keyDown(screen.getByRole('link', { name: 'Raise my budget' }), { key: 'Escape' });
    await waitFor(() => expect(onAnswer).toHaveBeenCalled());
    expect(onAnswer.mock.calls[0]![0].status).toBe('denied');
    expect(outside).not.toHaveBeenCalled();
    document.removeEventListener('keydown', outside);
  });

  it('is ignored once the confirmation is resolved', () => {
    const resolved: ConfirmationResolved = { confirmationId: IDS.confirmation, status: 'approved' };
    const { onAnswer, sheet } = setup({ request: request('form_step'), resolved });
    fireEvent.keyDown(sheet(), { key: 'Escape' });
    expect(onAnswer).not.toHaveBeenCalled();
  });
});

describe('focus', () => {
  it('moves to Not now on the first frame and keeps Tab inside a modal sheet', async () => {
    setup({ request: request('form_submit'), inline: false, openInChromeHref: 'https://example.com/open' });
    expect(screen.getByRole('dialog').getAttribute('aria-modal')).toBe('true');
    await waitFor(() => expect(document.activeElement).toBe(notNow()));

    const last = primary('Send application');
    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    const focusables = screen
      .getByRole('dialog')
      .querySelectorAll<HTMLElement>('a[href], button:not([disabled]), input:not([disabled]), textarea, [tabindex]:not([tabindex="-1"])');
    expect(document.activeElement).toBe(focusables[0]);
    fireEvent.keyDown(focusables[0]!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
  });

  it('skips disabled buttons when wrapping', () => {
    setup({ request: request('question'), inline: false });
    const radios = screen.getAllByRole('radio');
    // The primary button is disabled until an option is chosen, so Not now is last.
    notNow().focus();
    fireEvent.keyDown(notNow(), { key: 'Tab' });
    expect(document.activeElement).toBe(radios[0]);
  });

  it('keeps Shift+Tab inside when the chosen option is not the first', () => {
    setup({ request: request('question'), inline: false });
    const radios = screen.getAllByRole('radio');
    fireEvent.click(radios[1]!);
    radios[1]!.focus();
    // The chosen radio is the group's one Tab stop and the sheet's first.
    fireEvent.keyDown(radios[1]!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(primary(request('question').primaryLabel));
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(radios[1]);
  });

  it('leaves focus alone for a budget and for an inline sheet', async () => {
    const outsideButton = document.createElement('button');
    document.body.append(outsideButton);
    outsideButton.focus();
    setup({ request: request('budget'), inline: false });
    const { unmount } = render(<ConfirmSheet request={request('form_step')} onAnswer={() => {}} answeredVia="desktop" now={NOW} inline />);
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    await new Promise((r) => setTimeout(r, 20));
    expect(document.activeElement).toBe(outsideButton);
    const inlineDialog = screen.getAllByRole('dialog')[1]!;
    expect(inlineDialog.getAttribute('aria-modal')).toBeNull();
    unmount();
    outsideButton.remove();
  });
});

describe('time and resolution', () => {
  it('counts down on a 30-second clock and keeps the buttons after expiry', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(NOW);
    const req = request('form_step', { expiresAt: NOW + MIN + 20_000 });
    render(<ConfirmSheet request={req} onAnswer={() => {}} answeredVia="desktop" inline />);
    const meta = () => screen.getByText(/Expires in|Still waiting/).textContent;
    const tick = () => act(() => void vi.advanceTimersByTime(30_000));
    expect(meta()).toBe('Expires in 2 min');
    tick();
    expect(meta()).toBe('Expires in 1 min');
    tick();
    expect(meta()).toBe('Expires in 1 min');
    tick();
    expect(meta()).toBe('Still waiting for you');
    expect(screen.getByRole('dialog').dataset['state']).toBe('expired');
    expect((primary('Continue') as HTMLButtonElement).disabled).toBe(false);
  });

  it('never ticks when given a clock', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(NOW);
    setup({ request: request('form_step'), now: NOW });
    expect(vi.getTimerCount()).toBe(0);
    act(() => void vi.advanceTimersByTime(20 * MIN));
    expect(screen.getByText('Expires in 10 min')).toBeTruthy();
  });

  it('treats an expired resolution like local expiry and still sends a late answer', async () => {
    const { onAnswer, sheet } = setup({
      request: request('form_step'),
      resolved: { confirmationId: IDS.confirmation, status: 'expired' },
    });
    expect(sheet().dataset['state']).toBe('expired');
    expect(screen.getByText('Still waiting for you')).toBeTruthy();
    fireEvent.click(primary('Continue'));
    await waitFor(() => expect(onAnswer).toHaveBeenCalled());
    expect(onAnswer.mock.calls[0]![0].status).toBe('approved');
  });

  it.each([
    [{ status: 'approved', answeredVia: 'extension', answeredAt: NOW - 29 * MIN }, undefined, 'Already confirmed from qor for Chrome · 13:31'],
    [{ status: 'superseded' }, undefined, 'Already confirmed from qor on the web · 14:00'],
    [{ status: 'denied', answeredVia: 'web' }, 'your phone', 'Declined on your phone'],
  ] as const)('shows one line instead of the buttons when resolved %j', (res, via, line) => {
    const { sheet } = setup({
      request: request('form_step'),
      resolved: { confirmationId: IDS.confirmation, ...res },
      resolvedVia: via,
      deviceOffline: true,
    });
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Not now' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Continue' })).toBeNull();
    expect(screen.queryByText(/Chrome is offline/)).toBeNull();
    expect(sheet().querySelector('.qor-eyebrow .qor-dot')).toBeNull();
    expect(sheet().dataset['state']).toBe(res.status);
  });

  it('keeps the buttons and shows the offline notice while the device is away', () => {
    setup({ request: request('form_step'), deviceOffline: true, step: { current: 17, max: 40 }, deviceName: 'Ada’s laptop' });
    expect(screen.getByText('Chrome is offline. Your answer is kept and runs when it reconnects.')).toBeTruthy();
    expect(screen.getByText('Expires in 10 min · Step 17 of 40 · Ada’s laptop')).toBeTruthy();
    expect((primary('Continue') as HTMLButtonElement).disabled).toBe(false);
  });

  it('words the offline notice for its surface when told', () => {
    setup({ request: request('form_step'), deviceOffline: true, offlineNotice: 'This computer is offline.' });
    expect(screen.getByText('This computer is offline.')).toBeTruthy();
    expect(screen.queryByText(/Chrome is offline/)).toBeNull();
  });
});

describe('what the sheet shows', () => {
  it('names the host in the eyebrow, or the kind word when there is none', () => {
    const { unmount } = setup({ request: request('form_step') });
    expect(document.querySelector('.qor-eyebrow')!.textContent).toBe('Confirm · careers.example.com');
    unmount();
    setup({ request: request('grant', { preview: { kind: 'grant', capability: 'fs.write:task', scope: {}, why: 'To save the CV.' } }) });
    expect(document.querySelector('.qor-eyebrow')!.textContent).toBe('Confirm · Permission');
    expect(screen.getByText('write files in task folders')).toBeTruthy();
  });

  it('never shows a masked value and marks changed rows', () => {
    setup({ request: request('form_submit'), changedLabels: ['Full name'] });
    expect(document.body.textContent).not.toContain('•••9');
    const masked = screen.getByRole('img', { name: 'hidden value, typed by you' });
    expect(masked.textContent).toBe('••••••');
    const maskedRow = masked.closest('tr')!;
    expect(maskedRow.querySelector('.qor-table__source')!.textContent).toBe('(you typed this)');
    const changedRow = screen.getByRole('rowheader', { name: 'Full name' }).closest('tr')!;
    expect(changedRow.dataset['changed']).toBe('true');
    expect(within(changedRow).getByText('changed')).toBeTruthy();
    expect(maskedRow.dataset['changed']).toBeUndefined();
    expect(screen.getByText('written by qor, check it')).toBeTruthy();
  });

  it('puts the mismatch notice above the preview', () => {
    setup({ request: request('form_step'), previewMismatch: true });
    const notice = screen.getByText('This changed. Look again.');
    expect(notice.nextElementSibling?.classList.contains('qor-preview')).toBe(true);
  });

  it('offers Always for a grant without answering', () => {
    const onAlways = vi.fn();
    const { onAnswer } = setup({ request: request('grant'), onAlways });
    expect(screen.getByText('read and act on pages · jobs.example.org')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Always' }));
    expect(onAlways).toHaveBeenCalledTimes(1);
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it('hands a takeover to the your-turn banner, whose Continue approves', async () => {
    const { onAnswer } = setup({ request: request('login') });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText("Sign in to Example Careers yourself. qor isn't watching while you do.")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(onAnswer).toHaveBeenCalled());
    expect(onAnswer.mock.calls[0]![0].status).toBe('approved');
  });
});

describe('thumbnail slot', () => {
  beforeEach(() => cleanup());

  it('waits for the picture without holding up the sheet', () => {
    setup({ request: request('form_step', { thumbnailRef: 'u1/agent/t1/step-17-thumb.jpg' }) });
    const placeholder = screen.getByText('Loading preview…');
    expect(placeholder.getAttribute('aria-busy')).toBe('true');
    expect((primary('Continue') as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows the picture once resolved', () => {
    setup({ request: request('file_upload', { thumbnailRef: 'ref' }), thumbnailSrc: 'blob:thumb' });
    const img = screen.getByRole('img', { name: 'The page as qor sees it before: Upload your CV to Example Careers?' });
    expect(img.getAttribute('src')).toBe('blob:thumb');
  });

  it.each([
    [{ openInChromeHref: 'https://example.com/p' }, 'link'],
    [{ onOpenInChrome: () => {} }, 'button'],
    [{}, null],
  ] as const)('offers Open in Chrome without a picture (%j)', (extra, role) => {
    setup({ request: request('form_step'), ...extra });
    const note = document.querySelector('[data-thumbnail="none"]')!;
    expect(note.textContent).toContain('No preview — the page is in a minimised Chrome window.');
    if (role === 'link') {
      const link = within(note as HTMLElement).getByRole('link', { name: 'Open in Chrome' });
      expect(link.getAttribute('target')).toBe('_blank');
      expect(link.getAttribute('rel')).toContain('noreferrer');
    } else if (role === 'button') {
      expect(within(note as HTMLElement).getByRole('button', { name: 'Open in Chrome' })).toBeTruthy();
    } else {
      expect(note.querySelector('a, button')).toBeNull();
    }
  });

  it('is left out where the surface can neither fetch the picture nor open the page', () => {
    setup({ request: request('file_upload', { thumbnailRef: 'ref' }), thumbnails: false });
    expect(screen.queryByText('Loading preview…')).toBeNull();
    cleanup();
    setup({ request: request('form_step'), thumbnails: false });
    expect(document.querySelector('[data-thumbnail], .qor-thumb')).toBeNull();
  });

  it('has no slot for kinds that act on no page', () => {
    setup({ request: request('delete') });
    expect(document.querySelector('[data-thumbnail], .qor-thumb')).toBeNull();
  });
});

describe('a new confirmation in the same place', () => {
  it('starts afresh: no answer, box or busy flag carries over to the next request', async () => {
    const next = { ...request('question'), confirmationId: '0b7f5e2a-3c4d-4e5f-8a9b-0c1d2e3f4a5b' };
    let settle!: () => void;
    const onAnswer = vi.fn(() => new Promise<void>((r) => (settle = r)));
    const { rerender } = render(<ConfirmSheet request={request('question')} onAnswer={onAnswer} answeredVia="desktop" now={NOW} inline />);
    fireEvent.click(screen.getAllByRole('radio')[1]!);
    fireEvent.click(primary(request('question').primaryLabel));
    expect(onAnswer).toHaveBeenCalledTimes(1);

    rerender(<ConfirmSheet request={next} onAnswer={onAnswer} answeredVia="desktop" now={NOW} inline />);
    expect(screen.getAllByRole('radio').map((r) => (r as HTMLInputElement).checked)).toEqual([false, false]);
    // Not busy, and nothing chosen yet: the primary waits for this request's own answer.
    expect(notNow().hasAttribute('disabled')).toBe(false);
    expect(primary(next.primaryLabel).hasAttribute('disabled')).toBe(true);
    fireEvent.click(screen.getAllByRole('radio')[0]!);
    fireEvent.click(primary(next.primaryLabel));
    expect(onAnswer).toHaveBeenLastCalledWith(expect.objectContaining({ confirmationId: next.confirmationId, answer: 'Next Monday' }));
    await act(async () => settle());
  });
});
