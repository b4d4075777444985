// The same pairing screen on every companion, and the matching code field of
// the approve page.
import type { DeviceView } from '@qor/protocol';
import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';
import { DeviceCard } from './DeviceCard.tsx';
import { SERVICE_HOST, copy } from './copy.ts';
import { formatPairingCode } from './format.ts';
import { Button, LinkButton, Wordmark, cx } from './primitives.tsx';

export const PAIRING_STAGES = ['code', 'waiting', 'approved', 'denied', 'expired'] as const;
export type PairingStage = (typeof PAIRING_STAGES)[number];

/** "Pairing code B C D F - G H J K": read out one character at a time. */
export function pairingCodeLabel(code: string): string {
  return `${copy.pairing.codeLabel} ${Array.from(formatPairingCode(code)).join(' ')}`;
}

/** The host an absolute approve page address names, else the service's public one. */
export function serviceHostOf(verificationUrl: string | undefined): string {
  try {
    return verificationUrl ? new URL(verificationUrl).host || SERVICE_HOST : SERVICE_HOST;
  } catch {
    return SERVICE_HOST;
  }
}

export interface PairingScreenProps {
  stage: PairingStage;
  userCode?: string | undefined;
  verificationUrl?: string | undefined;
  device?: DeviceView | undefined;
  /** A QR code of the approve page, for phones. */
  qr?: ComponentChildren;
  /** The host of the service the code is for; by default the approve page's, else the public one. */
  serviceHost?: string | undefined;
  onOpen?: (() => void) | undefined;
  onCancel?: (() => void) | undefined;
  onDone?: (() => void) | undefined;
  onRetry?: (() => void) | undefined;
  className?: string | undefined;
}

export function PairingScreen(props: PairingScreenProps) {
  const { stage, userCode, verificationUrl, device, qr, onOpen, onCancel, onDone, onRetry } = props;
  const id = useId();
  const showsCode = stage === 'code' || stage === 'waiting';
  const host = props.serviceHost ?? serviceHostOf(verificationUrl);
  const cancel = onCancel && (
    <Button variant="ghost" onClick={() => onCancel()}>
      {copy.pairing.cancel}
    </Button>
  );
  return (
    <section class={cx('qor-pair', props.className)} aria-labelledby={`${id}-title`} data-stage={stage}>
      <Wordmark />
      <h1 id={`${id}-title`} class="qor-pair__title">
        {copy.pairing.title}
      </h1>
      {showsCode && userCode && (
        <p class="qor-pair__code" role="img" aria-label={pairingCodeLabel(userCode)}>
          {formatPairingCode(userCode)}
        </p>
      )}
      {showsCode && qr !== undefined && qr !== null && (
        <div class="qor-pair__qr">
          {qr}
          <span class="qor-meta">{copy.pairing.qrHint}</span>
        </div>
      )}
      {stage === 'code' && (
        <>
          <p class="qor-pair__body">{copy.pairing.body(host)}</p>
          <div class="qor-pair__actions">
            {verificationUrl && !onOpen ? (
              <LinkButton variant="primary" href={verificationUrl} target="_blank" rel="noopener noreferrer">
                {copy.pairing.open(host)}
              </LinkButton>
            ) : (
              <Button variant="primary" onClick={() => onOpen?.()}>
                {copy.pairing.open(host)}
              </Button>
            )}
            {cancel}
          </div>
        </>
      )}
      {stage === 'waiting' && (
        <>
          <p class="qor-pair__body" role="status" aria-live="polite">
            {copy.pairing.waiting}
          </p>
          {cancel && <div class="qor-pair__actions">{cancel}</div>}
        </>
      )}
      {stage === 'approved' && (
        <>
          {device && <DeviceCard device={device} online framed />}
          <p class="qor-pair__body" role="status">
            {copy.pairing.approved}
          </p>
          <div class="qor-pair__actions">
            <Button variant="primary" onClick={() => onDone?.()}>
              {copy.pairing.done}
            </Button>
          </div>
        </>
      )}
      {(stage === 'denied' || stage === 'expired') && (
        <>
          <p class="qor-pair__body" role="status">
            {stage === 'denied' ? copy.pairing.denied : copy.pairing.expired}
          </p>
          <div class="qor-pair__actions">
            <Button onClick={() => onRetry?.()}>{copy.pairing.tryAgain}</Button>
          </div>
        </>
      )}
    </section>
  );
}

export interface PairingCodeFieldProps {
  value: string;
  /** Receives the formatted text. */
  onChange: (value: string) => void;
  id?: string | undefined;
  disabled?: boolean;
  /** The approve page was opened from the browser extension. */
  fromExtension?: boolean;
}

export function PairingCodeField({ value, onChange, id, disabled = false, fromExtension = false }: PairingCodeFieldProps) {
  const generated = useId();
  const inputId = id ?? `${generated}-code`;
  const hintId = `${inputId}-hint`;
  return (
    <div class="qor-pair__field">
      <label class="qor-pair__label" for={inputId}>
        {copy.pairing.codeLabel}
      </label>
      <input
        id={inputId}
        class="qor-input qor-input--code"
        type="text"
        value={value}
        maxLength={9}
        placeholder="XXXX-XXXX"
        autocapitalize="characters"
        autocomplete="one-time-code"
        spellcheck={false}
        disabled={disabled}
        aria-describedby={hintId}
        onInput={(e) => {
          const formatted = formatPairingCode(e.currentTarget.value);
          // Write the canonical form back at once: when it equals the current
          // value, the owner's re-render changes nothing and the stray
          // character would otherwise stay in the box.
          e.currentTarget.value = formatted;
          onChange(formatted);
        }}
      />
      <p id={hintId} class="qor-meta">
        {fromExtension ? copy.pairing.fromExtension : copy.pairing.codeHint}
      </p>
    </div>
  );
}
