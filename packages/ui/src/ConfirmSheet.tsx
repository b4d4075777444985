// The one gate before the service does something consequential. The sheet
// renders a request and hands the user's answer to its owner; it sends
// nothing itself.
import {
  MAX_ANSWER_LENGTH,
  type AttachmentPreview,
  type ConfirmationAnswer,
  type ConfirmationRequest,
  type ConfirmationResolved,
  type Surface,
  previewHash as hashPreview,
} from '@qor/protocol';
import type { TargetedKeyboardEvent } from 'preact';
import { useEffect, useId, useMemo, useRef, useState } from 'preact/hooks';
import { ConfirmPreview, previewOrigin } from './ConfirmPreview.tsx';
import { ConfirmThumbnail } from './ConfirmThumbnail.tsx';
import { YourTurnBanner } from './YourTurnBanner.tsx';
import { copy } from './copy.ts';
import { answeredViaWord, formatClock, minutesLeft } from './format.ts';
import { Button, Dot, LinkButton, Sep, cx, joinMeta } from './primitives.tsx';

/** How often the countdown advances: the expiry line may lag by at most this much. */
export const CLOCK_TICK_MS = 30_000;

export type ConfirmSheetState = 'pending' | 'expired' | 'approved' | 'denied' | 'superseded';

export interface ConfirmSheetProps {
  request: ConfirmationRequest;
  /** Delivers the answer; the sheet stays busy until the returned promise settles. */
  onAnswer: (answer: ConfirmationAnswer) => void | Promise<unknown>;
  /** This surface, written into the answer. */
  answeredVia: Surface;
  resolved?: ConfirmationResolved | undefined;
  /** Where it was answered, when this surface knows better than the record ("your phone"). */
  resolvedVia?: string | undefined;
  previewHash?: string | undefined;
  thumbnailSrc?: string | undefined;
  /**
   * Whether this surface can show the page's picture at all. One that can
   * neither fetch it nor open the page in a browser window leaves the slot
   * out rather than promise a picture that never comes.
   */
  thumbnails?: boolean;
  openInChromeHref?: string | undefined;
  onOpenInChrome?: (() => void) | undefined;
  step?: { current: number; max: number } | undefined;
  deviceName?: string | undefined;
  deviceOffline?: boolean;
  /** The offline notice in this surface's words; the extension's by default. */
  offlineNotice?: string | undefined;
  changedLabels?: readonly string[] | undefined;
  previewMismatch?: boolean;
  raiseBudgetHref?: string | undefined;
  attachmentHref?: ((attachment: AttachmentPreview) => string | undefined) | undefined;
  onAlways?: (() => void) | undefined;
  onAlsoMarkAppliedChange?: ((value: boolean) => void) | undefined;
  inline?: boolean;
  /** A fixed clock; when given the sheet never ticks. */
  now?: number | undefined;
  className?: string | undefined;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

const radioOf = (el: HTMLElement): HTMLInputElement | undefined =>
  el.tagName === 'INPUT' && (el as HTMLInputElement).type === 'radio' && (el as HTMLInputElement).name !== ''
    ? (el as HTMLInputElement)
    : undefined;

/**
 * What Tab actually stops at, in order. A radio group is one stop: the chosen
 * button, or the group's first when none is chosen. Counting every radio
 * would make the trap miss the ends of the sheet when a later option is
 * chosen.
 */
export function tabStopsIn(root: HTMLElement): HTMLElement[] {
  const all = Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
  const stopOfGroup = new Map<string, HTMLInputElement>();
  for (const el of all) {
    const radio = radioOf(el);
    if (!radio) continue;
    const seen = stopOfGroup.get(radio.name);
    if (!seen || (radio.checked && !seen.checked)) stopOfGroup.set(radio.name, radio);
  }
  return all.filter((el) => {
    const radio = radioOf(el);
    return !radio || stopOfGroup.get(radio.name) === radio;
  });
}

/** The current time, refreshed on a coarse clock; a fixed `now` never ticks. */
function useClock(now: number | undefined): number {
  const [tick, setTick] = useState(() => Date.now());
  useEffect(() => {
    if (now !== undefined) return undefined;
    setTick(Date.now());
    const timer = setInterval(() => setTick(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, [now]);
  return now ?? tick;
}

function safeHash(request: ConfirmationRequest): string {
  try {
    return hashPreview(request.preview);
  } catch {
    // A preview with no JSON form cannot be answered; an empty hash keeps the
    // primary button disabled rather than sending a hash the service rejects.
    return '';
  }
}

/**
 * A new confirmation is a new sheet: the typed answer, the check box and the
 * busy flag of the one it replaces must never carry over, or an answer meant
 * for one confirmation would be sent for another.
 */
export function ConfirmSheet(props: ConfirmSheetProps) {
  return <OneConfirmation key={props.request.confirmationId} {...props} />;
}

function OneConfirmation(props: ConfirmSheetProps) {
  const { request, onAnswer, answeredVia, resolved, inline = false } = props;
  const { preview, kind } = request;
  const id = useId();
  const rootRef = useRef<HTMLElement>(null);
  const notNowRef = useRef<HTMLButtonElement>(null);
  const busyRef = useRef(false);
  const mounted = useRef(true);
  const [busy, setBusy] = useState(false);
  const [answerText, setAnswerText] = useState('');
  const [markApplied, setMarkApplied] = useState(() => (preview.kind === 'form_submit' ? preview.alsoMarkApplied : false));
  const clock = useClock(props.now);

  const givenHash = props.previewHash;
  // Hashing is synchronous but not free: once per preview, not per render.
  const hash = useMemo(() => givenHash ?? safeHash(request), [givenHash, preview]);

  // A resolution of "expired" is not final: the worker keeps waiting and a late
  // answer counts, so it reads exactly like the local expiry.
  const final = resolved && resolved.status !== 'expired' ? resolved : undefined;
  const expiredElsewhere = resolved?.status === 'expired';
  const minutes = minutesLeft(request.expiresAt, clock);
  const expired = minutes === 0 || expiredElsewhere;
  const state: ConfirmSheetState = final ? final.status : expired ? 'expired' : 'pending';
  const takeover = request.class === 'takeover' || preview.kind === 'login';

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (inline || takeover || kind === 'budget') return undefined;
    const frame = requestAnimationFrame(() => notNowRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [request.confirmationId]);

  async function answer(status: ConfirmationAnswer['status']): Promise<void> {
    if (busyRef.current) return;
    const out: ConfirmationAnswer = {
      confirmationId: request.confirmationId,
      status,
      answeredVia,
      previewHash: hash,
    };
    if (kind === 'question' && status === 'approved' && answerText !== '') out.answer = answerText;
    busyRef.current = true;
    setBusy(true);
    try {
      await onAnswer(out);
    } catch {
      // Showing the failure is the owner's task; the sheet only becomes usable again.
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  }

  if (takeover) {
    const site = preview.kind === 'login' ? preview.site : (previewOrigin(preview) ?? '');
    return (
      <YourTurnBanner
        reason={preview.kind === 'login' ? preview.reason : kind}
        site={site}
        busy={busy}
        onContinue={() => void answer('approved')}
        className={props.className}
      />
    );
  }

  function onKeyDown(e: TargetedKeyboardEvent<HTMLElement>) {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (!final) void answer('denied');
      return;
    }
    if (e.key !== 'Tab' || inline || !rootRef.current) return;
    const items = tabStopsIn(rootRef.current);
    const first = items[0];
    const last = items[items.length - 1];
    if (!first || !last) {
      e.preventDefault();
      return;
    }
    const active = document.activeElement;
    if (e.shiftKey && (active === first || !rootRef.current.contains(active))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || !rootRef.current.contains(active))) {
      e.preventDefault();
      first.focus();
    }
  }

  const where = previewOrigin(preview) ?? copy.confirm.kindWords[kind];
  const questionBlank = kind === 'question' && (answerText.trim() === '' || answerText.length > MAX_ANSWER_LENGTH);
  const meta = joinMeta([
    expired ? copy.confirm.stillWaiting : copy.confirm.expiresIn(minutes),
    props.step && copy.status.stepOf(props.step.current, props.step.max),
    props.deviceName,
  ]);

  return (
    <section
      ref={rootRef}
      class={cx('qor-sheet', props.className)}
      role="dialog"
      aria-modal={inline ? undefined : 'true'}
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-intent`}
      data-kind={kind}
      data-state={state}
      onKeyDown={onKeyDown}
    >
      <header class="qor-sheet__head">
        <div class="qor-eyebrow">
          {!final && <Dot tone="accent" />}
          <span class="qor-eyebrow__text">
            {copy.confirm.eyebrow}
            <Sep />
            {where}
          </span>
        </div>
        <h2 id={`${id}-title`} class="qor-title">
          {request.title}
        </h2>
        <p id={`${id}-intent`} class="qor-sheet__intent" aria-live="polite">
          {request.intent}
        </p>
      </header>
      <div class="qor-sheet__preview">
        {props.previewMismatch && (
          <p class="qor-sheet__notice" role="alert">
            {copy.confirm.changed}
          </p>
        )}
        <ConfirmPreview
          preview={preview}
          options={request.options}
          changedLabels={props.changedLabels}
          attachmentHref={props.attachmentHref}
          alsoMarkApplied={markApplied}
          onAlsoMarkAppliedChange={(value) => {
            setMarkApplied(value);
            props.onAlsoMarkAppliedChange?.(value);
          }}
          answer={answerText}
          onAnswerChange={setAnswerText}
          thumbnail={
            props.thumbnails !== false && (
              <ConfirmThumbnail
                thumbnailRef={request.thumbnailRef}
                thumbnailSrc={props.thumbnailSrc}
                title={request.title}
                openInChromeHref={props.openInChromeHref}
                onOpenInChrome={props.onOpenInChrome}
              />
            )
          }
        />
      </div>
      <footer class="qor-sheet__foot">
        <p class="qor-meta qor-sheet__meta">{meta}</p>
        {props.deviceOffline && !final && <p class="qor-sheet__notice">{props.offlineNotice ?? copy.confirm.offlineKept}</p>}
        <p class="qor-meta qor-sheet__footer">{copy.confirm.footer}</p>
        {final ? (
          <p class="qor-sheet__resolved" role="status">
            {final.status === 'denied'
              ? copy.confirm.declinedElsewhere(props.resolvedVia ?? answeredViaWord(final.answeredVia))
              : copy.confirm.answeredElsewhere(
                  props.resolvedVia ?? answeredViaWord(final.answeredVia),
                  formatClock(final.answeredAt ?? clock),
                )}
          </p>
        ) : (
          <div class="qor-sheet__actions">
            {kind === 'budget' ? (
              <LinkButton variant="ghost" href={props.raiseBudgetHref ?? '/profile'}>
                {copy.confirm.budgetRaise}
              </LinkButton>
            ) : (
              <Button ref={notNowRef} variant="ghost" disabled={busy} onClick={() => void answer('denied')}>
                {copy.confirm.secondary}
              </Button>
            )}
            {kind === 'grant' && props.onAlways && (
              <Button variant="ghost" disabled={busy} onClick={() => props.onAlways?.()}>
                {copy.confirm.grantAlways}
              </Button>
            )}
            <Button
              variant={kind === 'delete' ? 'danger' : 'primary'}
              disabled={busy || questionBlank || hash === ''}
              aria-busy={busy ? 'true' : undefined}
              onClick={() => void answer('approved')}
            >
              {request.primaryLabel}
            </Button>
          </div>
        )}
      </footer>
    </section>
  );
}
