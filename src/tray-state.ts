// The state document as the pages see it: the shared schema and derivations,
// plus the few that only the desktop pages need.
import type { GrantScope, Platform } from '@qor/protocol';
import type { RelayView } from '@qor/sidecar';
import { type GrantTarget, copy } from '@qor/ui';

export * from '@qor/sidecar';

/** The product name used in the offline and removed notices; no device reads as the Mac app, as elsewhere. */
export function appNameForPlatform(platform: Platform | null | undefined): string {
  if (platform === 'windows') return copy.product.windows;
  if (platform === 'linux') return copy.product.linux;
  return copy.product.mac;
}

/** The link notice the sheet shows, if any: a service that stopped the link outranks the link's own state. */
export function offlineStateOf(relay: RelayView): 'update_required' | 'unreachable' | 'reconnecting' | undefined {
  if (relay.state === 'ready') return undefined;
  if (relay.notice !== undefined) return 'update_required';
  if (relay.state === 'unreachable' || relay.state === 'reconnecting') return relay.state;
  return undefined;
}

/** What a grant request is about: the first host, else the roots, else the apps (none for an empty scope). */
export function grantTargetOf(scope: GrantScope | undefined): GrantTarget {
  const s = (scope ?? {}) as { hosts?: readonly string[]; roots?: readonly string[]; apps?: readonly string[] };
  if (s.hosts && s.hosts.length > 0) return { host: s.hosts[0]! };
  if (s.roots && s.roots.length > 0) return { roots: s.roots };
  return { apps: s.apps ?? [] };
}
