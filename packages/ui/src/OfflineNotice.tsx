// The degraded states, worded the same on every surface. These block work, so
// they stay on screen as a line rather than passing as a toast.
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

export function OfflineNotice({ state, since, deviceName, appName, updateHref, now, className }: OfflineNoticeProps) {
  const showSince = (state === 'reconnecting' || state === 'unreachable') && since !== undefined && since !== null;
  return (
    <div class={cx('qor-offline', className)} role="status" aria-live="polite" data-state={state}>
      <span class="qor-offline__message">{offlineMessage(state, deviceName, appName)}</span>
      {state === 'update_required' && updateHref && (
        <LinkButton variant="secondary" size="sm" href={updateHref} target="_blank" rel="noopener noreferrer">
          {copy.offline.update}
        </LinkButton>
      )}
      {showSince && <span class="qor-offline__since">{copy.offline.since(formatAgo(since, now ?? Date.now()))}</span>}
    </div>
  );
}
