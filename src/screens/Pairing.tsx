import type { Platform } from '@qor/protocol';
import { Button, OfflineNotice, PairingScreen, Wordmark, hostOf } from '@qor/ui';
import { type DesktopTrayState, appNameForPlatform } from '../tray-state.ts';
import { useId } from 'preact/hooks';
import type { BridgeCommand } from '../bridge.ts';
import { copy, desktopCopy } from '../copy.ts';
import type { SendOutcome } from '../useTray.ts';

export interface PairingProps {
  state: DesktopTrayState;
  /** This computer's platform: the host's word, else the device record's. */
  platform?: Platform | null | undefined;
  send: (command: BridgeCommand) => Promise<SendOutcome>;
  justPaired: boolean;
  onComplete: () => void;
}

/**
 * Pairing needs no code by default: signing in in the qor window pairs this
 * computer by itself, so the first screen sends the user there and offers a
 * typed code only as a fallback. The code stages are the kit's.
 */
export function Pairing({ state, send, justPaired, onComplete, platform }: PairingProps) {
  const id = useId();
  const { stage, userCode, verificationUrl } = state.pairing;
  if (stage === 'unpaired' || stage === 'removed')
    return (
      <section class="desk-pair" aria-labelledby={`${id}-title`}>
        {stage === 'removed' ? (
          <OfflineNotice state="removed" appName={appNameForPlatform(platform ?? state.device?.platform)} />
        ) : (
          <Wordmark />
        )}
        <h1 id={`${id}-title`} class="qor-pair__title">
          {copy.pairing.title}
        </h1>
        <p class="qor-pair__lede">{desktopCopy.pairAuto}</p>
        <div class="qor-pair__actions">
          <Button variant="primary" onClick={() => void send({ cmd: 'open_qor', path: '/devices' })}>
            {desktopCopy.pairOpen}
          </Button>
          <Button variant="ghost" onClick={() => void send({ cmd: 'pairing_start' })}>
            {desktopCopy.pairWithCode}
          </Button>
        </div>
      </section>
    );
  if (stage === 'approved' && !justPaired) return null;
  return (
    <PairingScreen
      stage={stage}
      userCode={userCode}
      verificationUrl={verificationUrl}
      device={state.device}
      serviceHost={hostOf(state.qorOrigin)}
      onOpen={() => void send({ cmd: 'pairing_open' })}
      onCancel={() => void send({ cmd: 'pairing_cancel' })}
      onRetry={() => void send({ cmd: 'pairing_start' })}
      onDone={onComplete}
    />
  );
}
