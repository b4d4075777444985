import type { HostNotice } from '../bridge.ts';
import { desktopCopy } from '../copy.ts';

/** What the host knows is wrong, above whatever the sheet shows. */
export function HostNotices({ notices }: { notices: readonly HostNotice[] }) {
  if (notices.length === 0) return null;
  return (
    <div class="desk-notices">
      {notices.map((n) => (
        <p key={n} class="desk-notice qor-body" role="status">
          {desktopCopy.notices[n]}
        </p>
      ))}
    </div>
  );
}
