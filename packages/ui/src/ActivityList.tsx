// The one Activity feed: who acted, what happened, on which device, and when.
import type { AuditEventV1 } from '@qor/protocol';
import { useId } from 'preact/hooks';
import { copy } from './copy.ts';
import { formatActivityTime, formatClock, isoTime } from './format.ts';
import { FileChip, Pill, cx } from './primitives.tsx';

export const ACTIVITY_TYPE_FILTERS = ['all', 'confirmations', 'permissions', 'devices'] as const;
export type ActivityTypeFilter = (typeof ACTIVITY_TYPE_FILTERS)[number];

const TYPE_PREFIXES: Record<Exclude<ActivityTypeFilter, 'all'>, readonly string[]> = {
  confirmations: ['confirmation.', 'takeover.'],
  permissions: ['grant.', 'automation.'],
  devices: ['device.'],
};

export interface ActivityFilters {
  deviceId?: string | undefined;
  taskId?: string | undefined;
  type?: ActivityTypeFilter | undefined;
}

export interface LiveProgress {
  message: string;
  pct?: number | undefined;
}

export type JournalStatus = 'ok' | 'warn' | undefined;

/** The events that pass every given filter; an empty id filter is no filter. */
export function filterEvents(events: readonly AuditEventV1[], filters?: ActivityFilters): AuditEventV1[] {
  if (!filters) return [...events];
  const { deviceId, taskId, type } = filters;
  return events.filter((e) => {
    if (deviceId && e.deviceId !== deviceId) return false;
    if (taskId && e.taskId !== taskId) return false;
    if (type && type !== 'all' && !TYPE_PREFIXES[type].some((p) => e.type.startsWith(p))) return false;
    return true;
  });
}

function defaultJournalStatus(e: AuditEventV1): JournalStatus {
  return e.deviceJournalHead ? 'ok' : undefined;
}

function thumbnailRefOf(data: unknown): string | undefined {
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return undefined;
  const ref = (data as Record<string, unknown>)['thumbnailRef'];
  return typeof ref === 'string' ? ref : undefined;
}

export interface ActivityListProps {
  events: readonly AuditEventV1[];
  liveProgress?: readonly LiveProgress[] | undefined;
  filters?: ActivityFilters | undefined;
  deviceNames?: Readonly<Record<string, string>> | ReadonlyMap<string, string> | undefined;
  journalStatus?: ((event: AuditEventV1) => JournalStatus) | undefined;
  thumbnailSrc?: ((thumbnailRef: string) => string | undefined) | undefined;
  /** When the chain was last verified: `null` means pending, absent hides it. */
  chainVerifiedAt?: number | null | undefined;
  now?: number | undefined;
  order?: 'newest' | 'oldest';
  className?: string | undefined;
}

function nameOf(names: ActivityListProps['deviceNames'], id: string | undefined): string | undefined {
  if (!names || !id) return undefined;
  if (names instanceof Map) return names.get(id);
  return Object.prototype.hasOwnProperty.call(names, id) ? (names as Record<string, string>)[id] : undefined;
}

export function ActivityList(props: ActivityListProps) {
  const { events, liveProgress = [], order = 'newest', className } = props;
  const id = useId();
  const now = props.now ?? Date.now();
  const journalOf = props.journalStatus ?? defaultJournalStatus;
  // Array sort is stable, so events with equal seq keep their given order.
  const rows = filterEvents(events, props.filters).sort((a, b) => (order === 'oldest' ? a.seq - b.seq : b.seq - a.seq));
  const chain = props.chainVerifiedAt;

  return (
    <section class={cx('qor-activity', className)} aria-labelledby={`${id}-title`}>
      <div class="qor-activity__head">
        <h2 id={`${id}-title`} class="qor-pair__title">
          {copy.nouns.activity}
        </h2>
        {chain !== undefined && (
          <span class="qor-meta">
            {typeof chain === 'number' && chain !== 0 ? copy.status.chainOk(formatClock(chain)) : copy.status.chainPending}
          </span>
        )}
      </div>
      {rows.length === 0 && liveProgress.length === 0 ? (
        <p class="qor-activity__empty">{copy.activity.empty}</p>
      ) : (
        <ol class="qor-rows" aria-live="polite" aria-relevant="additions">
          {rows.map((e) => {
            const device = nameOf(props.deviceNames, e.deviceId);
            const ref = thumbnailRefOf(e.data);
            const src = ref !== undefined ? props.thumbnailSrc?.(ref) : undefined;
            const journal = journalOf(e);
            return (
              <li key={e.id} class="qor-row qor-activity__row" data-type={e.type} data-seq={String(e.seq)}>
                <span class="qor-activity__actor">{copy.actors[e.actor]}</span>
                <div class="qor-activity__summary">
                  <span>{e.summary}</span>
                  {device !== undefined && <span class="qor-activity__device">· {device}</span>}
                  {src && <FileChip size="sm" name={copy.activity.preview} href={src} />}
                  {journal === 'ok' && <span class="qor-meta">{copy.status.journalOk}</span>}
                  {journal === 'warn' && <Pill variant="warn">{copy.status.journalWarn}</Pill>}
                </div>
                <time class="qor-activity__time" dateTime={isoTime(e.ts)}>
                  {formatActivityTime(e.ts, now)}
                </time>
              </li>
            );
          })}
          {liveProgress.map((line, i) => (
            <li key={`live-${i}`} class="qor-row qor-activity__row" data-live="true">
              <span class="qor-activity__actor">{copy.actors.qor}</span>
              <div class="qor-activity__summary">
                <span class="qor-activity__live">{line.message}</span>
              </div>
              <span class="qor-activity__time">
                {line.pct !== undefined && Number.isFinite(line.pct) ? `${Math.round(line.pct)}%` : ''}
              </span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
