// The state document as the pages see it: the shared schema and derivations,
// plus the few that only the desktop pages need.
import type { Platform } from '@qor/protocol';
import { copy } from '@qor/ui';

export * from '@qor/sidecar';

/** The product name used in the offline and removed notices; no device reads as the Mac app, as elsewhere. */
export function appNameForPlatform(platform: Platform | null | undefined): string {
  if (platform === 'windows') return copy.product.windows;
  if (platform === 'linux') return copy.product.linux;
  return copy.product.mac;
}
