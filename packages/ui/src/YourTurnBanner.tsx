// The service has stepped back so the user can act on the site themselves.
import { useId } from 'preact/hooks';
import { copy } from './copy.ts';
import { Button, Dot, cx } from './primitives.tsx';

export interface YourTurnBannerProps {
  /** Why the service stepped back ("login", "2fa", "captcha", "payment" or a sentence); carried, not shown. */
  reason: string;
  site: string;
  onContinue: () => void;
  /** The web application's mirror of a banner that the extension shows. */
  mirrored?: boolean;
  busy?: boolean;
  className?: string | undefined;
}

export function YourTurnBanner({ reason, site, onContinue, mirrored = false, busy = false, className }: YourTurnBannerProps) {
  const id = useId();
  return (
    <section
      class={cx('qor-turn', className)}
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-body`}
      data-reason={reason}
    >
      <h2 id={`${id}-title`} class="qor-turn__title">
        <Dot />
        {copy.takeover.title}
      </h2>
      <p id={`${id}-body`} class="qor-turn__body">
        {copy.takeover.body(site)}
      </p>
      <div class="qor-turn__actions">
        <Button variant="primary" disabled={busy} aria-busy={busy ? 'true' : undefined} onClick={() => onContinue()}>
          {mirrored ? copy.takeover.inChrome : copy.takeover.resume}
        </Button>
        <span class="qor-meta">{copy.takeover.paused}</span>
      </div>
    </section>
  );
}
