import { ACTIVITY_TYPE_FILTERS, ActivityList, type ActivityTypeFilter, Button } from '@qor/ui';
import { useState } from 'preact/hooks';
import { copy, desktopCopy } from '../copy.ts';
import { deviceNamesOf } from './TraySheet.tsx';
import type { ScreenProps } from './types.ts';

/** The same type filters as the service's Activity page, in its order. */
export const ACTIVITY_FILTERS: readonly ActivityTypeFilter[] = ACTIVITY_TYPE_FILTERS;

export function Activity({ state, send, now }: ScreenProps) {
  const [filter, setFilter] = useState<ActivityTypeFilter>('all');
  return (
    <section class="desk-section" data-screen="activity" aria-labelledby="desk-activity-title">
      <h1 id="desk-activity-title" class="qor-title">
        {copy.nouns.activity}
      </h1>
      <div class="desk-filters" role="group" aria-label={desktopCopy.activity.filterLabel}>
        {ACTIVITY_FILTERS.map((f) => (
          <Button key={f} variant="ghost" size="sm" aria-pressed={f === filter ? 'true' : 'false'} onClick={() => setFilter(f)}>
            {copy.activity.filters[f]}
          </Button>
        ))}
      </div>
      <ActivityList className="desk-activity__list" events={state.activity} filters={{ type: filter }} deviceNames={deviceNamesOf(state.device)} now={now} />
      <div class="desk-row">
        <Button variant="ghost" size="sm" onClick={() => void send({ cmd: 'open_qor', path: '/devices' })}>
          {copy.devices.manage}
        </Button>
      </div>
    </section>
  );
}
