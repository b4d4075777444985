import { ConfirmSheet, GrantSheet, YourTurnBanner } from '@qor/ui';
import { desktopCopy } from '../copy.ts';
import { type PendingItem, grantTargetOf } from '../tray-state.ts';
import type { Send } from './types.ts';
import { useCommand } from './use-command.ts';

export interface PendingItemViewProps {
  item: PendingItem;
  send: Send;
  deviceName?: string | undefined;
  deviceOffline: boolean;
  /** The service origin: "Raise my budget" must lead to the service, not to a path of the sheet's own pages. */
  qorOrigin: string;
  now?: number | undefined;
}

/** The one confirmation waiting for the user, drawn by the kit piece that fits it. */
export function PendingItemView({ item, send, deviceName, deviceOffline, qorOrigin, now }: PendingItemViewProps) {
  const { request } = item;
  const { confirmationId, taskId, preview } = request;
  // One answer per click: the banner and the grant sheet wait for theirs.
  const answer = useCommand(send);
  if (request.class === 'takeover') {
    const login = preview.kind === 'login' ? preview : undefined;
    return (
      <YourTurnBanner
        reason={login ? login.reason : request.kind}
        site={login ? login.site : request.title}
        busy={answer.busy}
        onContinue={() => void answer.run({ cmd: 'takeover_continue', taskId, confirmationId })}
      />
    );
  }
  if (preview.kind === 'grant')
    return (
      <GrantSheet
        key={confirmationId}
        target={grantTargetOf(preview.scope)}
        capability={preview.capability}
        why={preview.why}
        busy={answer.busy}
        // The worker keeps a device's "always" for this task only; the service holds the lasting grants.
        onChoose={(choice) =>
          void answer.run(
            choice === 'never'
              ? { cmd: 'confirmation_answer', confirmationId, status: 'denied' }
              : { cmd: 'confirmation_answer', confirmationId, status: 'approved', answer: choice },
          )
        }
      />
    );
  const profile = new URL('/profile', qorOrigin).href;
  // The sheet's own pages never navigate away, so a link in the kit's sheet
  // would be a dead click: the one it can show, "Raise my budget", becomes
  // the hand-off to the service's profile page.
  const handOff = (e: MouseEvent) => {
    const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!link) return;
    e.preventDefault();
    if (link.getAttribute('href') === profile) void send({ cmd: 'open_qor', path: '/profile' });
  };
  return (
    <div class="desk-pending" onClickCapture={handOff}>
      <ConfirmSheet
        request={request}
        inline
        answeredVia="desktop"
        deviceOffline={deviceOffline}
        offlineNotice={desktopCopy.confirmOffline}
        // The sheet cannot fetch the service's picture of the page and has no
        // browser window to point at, so it offers neither.
        thumbnails={false}
        resolved={item.resolved}
        deviceName={deviceName}
        raiseBudgetHref={profile}
        now={now}
        // The host and vovi take the hash and the surface from the confirmation itself.
        onAnswer={(a) =>
          send({
            cmd: 'confirmation_answer',
            confirmationId: a.confirmationId,
            status: a.status,
            ...(a.answer !== undefined ? { answer: a.answer } : {}),
          })
        }
      />
    </div>
  );
}
