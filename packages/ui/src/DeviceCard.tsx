// One device: presence, name and a single meta line, with actions where the
// surface allows them.
import type { DeviceKind, DeviceView, Platform } from '@qor/protocol';
import { copy } from './copy.ts';
import { formatAgo } from './format.ts';
import { Button, Dot, cx, joinMeta } from './primitives.tsx';

/** The app a device runs, from its kind and platform (compared in lower case). */
export function appNameFor(kind: DeviceKind, platform?: string | null): string {
  const p = platform?.toLowerCase();
  if (kind === 'browser_extension') return p === 'edge' ? copy.product.edge : copy.product.chrome;
  if (p === 'macos') return copy.product.mac;
  if (p === 'linux') return copy.product.linux;
  if (p === 'windows') return copy.product.windows;
  return copy.devices.kind.desktop;
}

/** "Chrome 150", "macOS 15"; undefined for an absent or unknown platform. */
export function platformLabel(platform?: string | null, platformVersion?: string | null): string | undefined {
  if (!platform || !Object.prototype.hasOwnProperty.call(copy.devices.platform, platform)) return undefined;
  const word = copy.devices.platform[platform as Platform];
  return platformVersion ? `${word} ${platformVersion}` : word;
}

export function presenceWord(online: boolean, lastSeenAt: number | null | undefined, now: number = Date.now()): string {
  if (online) return copy.devices.online;
  if (typeof lastSeenAt === 'number' && lastSeenAt !== 0) return copy.devices.lastSeen(formatAgo(lastSeenAt, now));
  return copy.devices.offline;
}

export interface DeviceCardProps {
  device: DeviceView;
  /** The presence to show; the owner decides it, whatever the record says. */
  online: boolean;
  permissionCount?: number | undefined;
  onRename?: (() => void) | undefined;
  onRemove?: (() => void) | undefined;
  compact?: boolean;
  framed?: boolean;
  now?: number | undefined;
  className?: string | undefined;
}

export function DeviceCard({ device, online, permissionCount, onRename, onRemove, compact = false, framed = false, now, className }: DeviceCardProps) {
  const meta = joinMeta([
    presenceWord(online, device.lastSeenAt, now ?? Date.now()),
    appNameFor(device.kind, device.platform),
    platformLabel(device.platform, device.platformVersion),
    device.appVersion ? copy.devices.version(device.appVersion) : undefined,
    permissionCount !== undefined && copy.devices.permissions(permissionCount),
    device.lastIpCity ? copy.pairing.from(device.lastIpCity) : undefined,
  ]);
  const actions = !compact && (onRename || onRemove);
  return (
    <div
      class={cx('qor-device', compact && 'qor-device--compact', framed && 'qor-device--framed', className)}
      data-online={online ? 'true' : 'false'}
    >
      <Dot tone={online ? 'ok' : 'idle'} className="qor-device__dot" />
      <div class="qor-device__body">
        <span class="qor-device__name">{device.name}</span>
        <span class="qor-device__meta">{meta}</span>
      </div>
      {actions && (
        <div class="qor-device__actions">
          {onRename && (
            <Button variant="ghost" size="sm" onClick={() => onRename()}>
              {copy.devices.rename}
            </Button>
          )}
          {onRemove && (
            <Button variant="danger" size="sm" onClick={() => onRemove()}>
              {copy.devices.remove}
            </Button>
          )}
        </div>
      )}
    </div>
  );
}
