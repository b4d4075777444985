// How every surface words times, sizes, codes and hosts. All calendar
// arithmetic is in the local time zone, because "Yesterday" and a clock time
// must match what the user's own clock shows.
import type { Surface } from '@qor/protocol';
import { copy } from './copy.ts';

/** A time as Unix milliseconds, an ISO 8601 text or a date. */
export type TimeInput = number | string | Date;

export const MINUTE_MS = 60_000;
export const HOUR_MS = 60 * MINUTE_MS;
export const DAY_MS = 24 * HOUR_MS;

/**
 * The latest moment a date can hold. The records allow any non-negative
 * integer as a time, so a later one is read as this moment: far in the
 * future, which every wording already handles, instead of an invalid date
 * that words as nothing or throws.
 */
export const LATEST_TIME_MS = 8.64e15;

function toDate(t: TimeInput): Date {
  if (typeof t === 'number' && t > LATEST_TIME_MS) return new Date(LATEST_TIME_MS);
  return t instanceof Date ? new Date(t.getTime()) : new Date(t);
}

/** The machine-readable form of a time (a `datetime` attribute); empty for no time at all. */
export function isoTime(t: TimeInput): string {
  const d = toDate(t);
  return Number.isNaN(d.getTime()) ? '' : d.toISOString();
}

function toMs(t: TimeInput): number {
  return toDate(t).getTime();
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** Whether `t` falls on the local calendar day that holds `now` minus 24 hours. */
function isYesterday(t: Date, now: Date): boolean {
  return sameLocalDay(t, new Date(now.getTime() - DAY_MS));
}

const two = (n: number): string => String(n).padStart(2, '0');

// Month names as en-GB writes them ("Sept" included). Formatting a mid-month
// UTC date in UTC keeps the time zone out of the month lookup.
const monthFormat = new Intl.DateTimeFormat('en-GB', { month: 'short', timeZone: 'UTC' });
const MONTHS: readonly string[] = Array.from({ length: 12 }, (_, m) =>
  monthFormat.format(new Date(Date.UTC(2001, m, 15))),
);

/** "14:31": hours and minutes on the 24-hour clock. */
export function formatClock(t: TimeInput): string {
  const d = toDate(t);
  if (Number.isNaN(d.getTime())) return '';
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "3 Nov", with the year added when it differs from that of `now`. */
export function formatDay(t: TimeInput, now: TimeInput = Date.now()): string {
  const d = toDate(t);
  if (Number.isNaN(d.getTime())) return '';
  const text = `${d.getDate()} ${MONTHS[d.getMonth()]}`;
  return d.getFullYear() === toDate(now).getFullYear() ? text : `${text} ${d.getFullYear()}`;
}

/** The time of an Activity row: a clock time today, "Yesterday 09:12", else a day. */
export function formatActivityTime(t: TimeInput, now: TimeInput = Date.now()): string {
  const d = toDate(t);
  if (Number.isNaN(d.getTime())) return '';
  const n = toDate(now);
  if (sameLocalDay(d, n)) return formatClock(d);
  if (isYesterday(d, n)) return `${copy.time.yesterday} ${formatClock(d)}`;
  return formatDay(d, n);
}

/** The relative time after "Last seen" and "Since". A future time counts as now. */
export function formatAgo(t: TimeInput, now: TimeInput = Date.now()): string {
  const d = toDate(t);
  if (Number.isNaN(d.getTime())) return '';
  const n = toDate(now);
  const diff = Math.max(0, n.getTime() - d.getTime());
  if (diff < MINUTE_MS) return copy.time.justNow;
  if (diff < HOUR_MS) return copy.time.minutesAgo(Math.floor(diff / MINUTE_MS));
  if (sameLocalDay(d, n)) return copy.time.hoursAgo(Math.floor(diff / HOUR_MS));
  if (isYesterday(d, n)) return copy.time.yesterday;
  return formatDay(d, n);
}

/** Whole minutes until `expiresAt`, rounded up, never below 0. */
export function minutesLeft(expiresAt: number, now: number = Date.now()): number {
  const m = Math.ceil((expiresAt - now) / MINUTE_MS);
  return m > 0 ? m : 0;
}

/** "840 B", "112 KB", "1.0 MB"; the empty text for a count that is no size. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export interface AttachmentMeta {
  version?: number | undefined;
  pages?: number | undefined;
  bytes?: number | undefined;
}

/** The meta line of a file chip: "v2 · 2 pages · 112 KB". */
export function formatAttachmentMeta({ version, pages, bytes }: AttachmentMeta): string {
  const parts: string[] = [];
  if (version !== undefined && version !== null) parts.push(`v${version}`);
  if (pages !== undefined && pages !== null) parts.push(`${pages} page${pages === 1 ? '' : 's'}`);
  if (bytes !== undefined && bytes !== null) parts.push(formatBytes(bytes));
  return parts.filter((p) => p !== '').join(' · ');
}

/** The kind tag of a file chip: the extension in capitals, else "FILE". */
export function fileKind(name: string): string {
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(name);
  return m ? m[1]!.toUpperCase() : 'FILE';
}

/** A pairing code as displayed: upper case, letters and digits only, XXXX-XXXX. */
export function formatPairingCode(raw: string): string {
  const chars = raw.toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 8);
  return chars.length > 4 ? `${chars.slice(0, 4)}-${chars.slice(4)}` : chars;
}

/** The answering surface in words; the web application when none is named. */
export function answeredViaWord(surface?: Surface | null): string {
  return surface ? copy.time.via[surface] : copy.time.via.web;
}

/** The host of an origin or URL (with a non-default port); other text unchanged. */
export function hostOf(originOrUrl: string): string {
  try {
    return new URL(originOrUrl).host;
  } catch {
    return originOrUrl;
  }
}

/** A short text for any JSON value: strings as they are, the rest as compact JSON. */
export function describeValue(value: unknown): string {
  if (value === undefined) return '';
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return String(value);
  }
}
