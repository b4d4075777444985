import type { HostNotice } from '../bridge.ts';
import { desktopCopy } from '../copy.ts';

/**
 * What the host knows is wrong, above whatever the sheet shows. The live
 * region stays in the page, empty while all is well: screen readers skip a
 * status that arrives with its text already inside it.
 */
export function HostNotices({ notices }: { notices: readonly HostNotice[] }) {
  return (
    <div class="desk-notices" role="status">
      {notices.map((n) => (
        <p key={n} class="desk-notice qor-body">
          {desktopCopy.notices[n]}
        </p>
      ))}
    </div>
  );
}
