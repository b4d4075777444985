// The degraded states, worded the same on every surface. These block work, so
// they stay on screen as a line rather than passing as a toast.
import { useEffect, useState } from 'preact/hooks';
import { copy } from './copy.ts';
import { type TimeInput, formatAgo } from './format.ts';
import { LinkButton, cx } from './primitives.tsx';

export const OFFLINE_STATES = [
  'reconnecting',
  'unreachable',
  'device_offline',
  'device_offline_long',
  'removed',
  'update_required',
] as const;
export type OfflineState = (typeof OFFLINE_STATES)[number];

export function offlineMessage(state: OfflineState, deviceName = 'Chrome', appName: string = copy.product.chrome): string {
  switch (state) {
    case 'reconnecting':
      return copy.offline.reconnecting;
    case 'unreachable':
      return copy.offline.unreachable;
    case 'device_offline':
      return copy.offline.deviceOffline(deviceName);
    case 'device_offline_long':
      return copy.offline.deviceOfflineLong(deviceName);
    case 'removed':
      return copy.devices.removed;
    case 'update_required':
      return copy.offline.updateRequired(appName);
  }
}

export interface OfflineNoticeProps {
  state: OfflineState;
  /** When the state began. */
  since?: number | string | undefined;
  deviceName?: string;
  appName?: string;
  updateHref?: string | undefined;
  now?: TimeInput | undefined;
  className?: string | undefined;
}

/**
 * The message is announced once each time it changes, from a live region of
 * its own that is in the page before its text: the "since" line beside it
 * changes every minute and would have a screen reader read the whole notice
 * again each time.
 */
export function OfflineNotice({ state, since, deviceName, appName, updateHref, now, className }: OfflineNoticeProps) {
  const showSince = (state === 'reconnecting' || state === 'unreachable') && since !== undefined && since !== null;
  const message = offlineMessage(state, deviceName, appName);
  const [announced, setAnnounced] = useState('');
  useEffect(() => setAnnounced(message), [message]);
  return (
    <div class={cx('qor-offline', className)} data-state={state}>
      <span class="qor-sr-only" role="status">
        {announced}
      </span>
      <span class="qor-offline__message" aria-hidden="true">
        {message}
      </span>
      {state === 'update_required' && updateHref && (
        <LinkButton variant="secondary" size="sm" href={updateHref} target="_blank" rel="noopener noreferrer">
          {copy.offline.update}
        </LinkButton>
      )}
      {showSince && <span class="qor-offline__since">{copy.offline.since(formatAgo(since, now ?? Date.now()))}</span>}
    </div>
  );
}
