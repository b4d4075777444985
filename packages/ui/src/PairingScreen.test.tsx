// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PairingCodeField, PairingScreen } from './PairingScreen.tsx';
import { SERVICE_HOST } from './copy.ts';
import { device } from './test/fixtures.ts';

afterEach(cleanup);

const OPEN = 'Open example.com';

describe('PairingScreen', () => {
  it('shows the code spelt out for assistive technology, and opens the approve page as a link', () => {
    render(<PairingScreen stage="code" userCode="bcdfghjk" verificationUrl="https://example.com/devices/pair?code=BCDF-GHJK" />);
    const region = screen.getByRole('region', { name: 'Pair this device with qor' });
    expect(region.dataset['stage']).toBe('code');
    const code = screen.getByRole('img', { name: 'Pairing code B C D F - G H J K' });
    expect(code.textContent).toBe('BCDF-GHJK');
    expect(screen.getByText('Go to example.com/devices/pair and enter this code. It expires in 5 minutes.')).toBeTruthy();
    const link = screen.getByRole('link', { name: OPEN });
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
  });

  it('names the service it pairs with: the one given, else the approve page\'s, else the public one', () => {
    const body = () => document.querySelector('.qor-pair__body')?.textContent;
    const { rerender } = render(<PairingScreen stage="code" serviceHost="127.0.0.1:8123" verificationUrl="https://example.com/p" onOpen={() => {}} />);
    expect(body()).toBe('Go to 127.0.0.1:8123/devices/pair and enter this code. It expires in 5 minutes.');
    expect(screen.getByRole('button', { name: 'Open 127.0.0.1:8123' })).toBeTruthy();
    rerender(<PairingScreen stage="code" verificationUrl="http://127.0.0.1:9000/devices/pair?code=BCDF-GHJK" />);
    expect(body()).toContain('Go to 127.0.0.1:9000/devices/pair');
    rerender(<PairingScreen stage="code" verificationUrl="#pairing" />);
    expect(body()).toContain(`Go to ${SERVICE_HOST}/devices/pair`);
  });

  it('prefers the open action to the link and offers Cancel when it can', () => {
    const onOpen = vi.fn();
    const onCancel = vi.fn();
    render(<PairingScreen stage="code" verificationUrl="https://example.com/p" onOpen={onOpen} onCancel={onCancel} />);
    expect(screen.queryByRole('link')).toBeNull();
    expect(document.querySelector('.qor-pair__code')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: OPEN }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('waits politely, with an action row only when it can cancel', () => {
    const { rerender } = render(<PairingScreen stage="waiting" userCode="BCDF-GHJK" qr={<svg aria-label="QR code" role="img" />} />);
    expect(screen.getByRole('status').textContent).toBe('Waiting for you to approve in qor…');
    expect(document.querySelector('.qor-pair__actions')).toBeNull();
    expect(document.querySelector('.qor-pair__qr svg')).not.toBeNull();
    expect(screen.getByRole('img', { name: /^Pairing code/ })).toBeTruthy();
    rerender(<PairingScreen stage="waiting" onCancel={() => {}} />);
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
  });

  it('shows the paired device online and framed, then Done', () => {
    const onDone = vi.fn();
    const { rerender } = render(<PairingScreen stage="approved" device={device({ online: false })} onDone={onDone} userCode="BCDF-GHJK" />);
    const card = document.querySelector('.qor-device') as HTMLElement;
    expect(card.dataset['online']).toBe('true');
    expect(card.classList.contains('qor-device--framed')).toBe(true);
    expect(document.querySelector('.qor-pair__code')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('This device appears in Devices in qor.');
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onDone).toHaveBeenCalled();
    rerender(<PairingScreen stage="approved" />);
    expect(document.querySelector('.qor-device')).toBeNull();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Done']);
  });

  it.each([
    ['denied', 'qor declined this pairing.'],
    ['expired', 'This code expired. Start again.'],
  ] as const)('%s: one line and Try again', (stage, line) => {
    const onRetry = vi.fn();
    render(<PairingScreen stage={stage} userCode="BCDF-GHJK" onRetry={onRetry} />);
    expect(screen.getByRole('status').textContent).toBe(line);
    expect(document.querySelector('.qor-pair__code')).toBeNull();
    const retry = screen.getByRole('button', { name: 'Try again' });
    expect(retry.className).toContain('qor-btn--secondary');
    fireEvent.click(retry);
    expect(onRetry).toHaveBeenCalled();
  });
});

describe('PairingCodeField', () => {
  function Harness({ onChange }: { onChange: (v: string) => void }) {
    const [value, setValue] = useState('');
    return (
      <PairingCodeField
        value={value}
        onChange={(v) => {
          onChange(v);
          setValue(v);
        }}
      />
    );
  }

  it('formats what is typed and caps it at the dashed form', () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    const input = screen.getByRole('textbox', { name: 'Pairing code' }) as HTMLInputElement;
    fireEvent.input(input, { target: { value: 'bcdf ghjk' } });
    expect(onChange).toHaveBeenLastCalledWith('BCDF-GHJK');
    expect(input.value).toBe('BCDF-GHJK');
    fireEvent.input(input, { target: { value: 'BCDF-GHJKL' } });
    expect(input.value).toBe('BCDF-GHJK');
    fireEvent.input(input, { target: { value: 'BCDF-GHJK!' } });
    expect(input.value).toBe('BCDF-GHJK');
  });

  it('asks for a one-time code in capitals, described by its hint', () => {
    const { rerender } = render(<PairingCodeField value="" onChange={() => {}} id="code" />);
    const input = screen.getByRole('textbox', { name: 'Pairing code' });
    expect(input.id).toBe('code');
    expect(input.getAttribute('maxlength')).toBe('9');
    expect(input.getAttribute('placeholder')).toBe('XXXX-XXXX');
    expect(input.getAttribute('autocomplete')).toBe('one-time-code');
    expect(input.getAttribute('autocapitalize')).toBe('characters');
    // The spell checker switch is a DOM property this test DOM lacks; the
    // gallery's browser check covers it.
    const hint = () => document.getElementById(input.getAttribute('aria-describedby')!)!.textContent;
    expect(hint()).toBe('Letters and numbers, as shown on the device.');
    rerender(<PairingCodeField value="" onChange={() => {}} id="code" fromExtension disabled />);
    expect(hint()).toBe('Opened from qor for Chrome on this computer.');
    expect((input as HTMLInputElement).disabled).toBe(true);
  });
});
