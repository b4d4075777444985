import { afterAll, describe, expect, it } from 'vitest';
import {
  answeredViaWord,
  describeValue,
  fileKind,
  formatActivityTime,
  formatAgo,
  formatAttachmentMeta,
  formatBytes,
  formatClock,
  formatDay,
  formatPairingCode,
  hostOf,
  minutesLeft,
} from './format.ts';

// Calendar words depend on the local zone: pin one with summer time so that a
// UTC-based implementation would show up.
const savedTz = process.env.TZ;
process.env.TZ = 'Europe/London';
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

/** Local London wall-clock time; November is GMT, so it equals UTC there. */
const at = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
const NOW = at(2025, 11, 4, 14, 0);
const SEC = 1000;
const MIN = 60 * SEC;

describe('clock and day', () => {
  it('uses the local zone and 24-hour clock', () => {
    expect(formatClock(Date.UTC(2025, 6, 1, 8, 5))).toBe('09:05'); // BST
    expect(formatClock('2025-11-04T23:59:00Z')).toBe('23:59');
    expect(formatClock(new Date(Date.UTC(2025, 0, 1, 0, 7)))).toBe('00:07');
    expect(formatClock('not a time')).toBe('');
  });

  it.each([
    [at(2025, 11, 3), '3 Nov'],
    [at(2025, 9, 3), '3 Sept'],
    [at(2024, 12, 31, 23, 59), '31 Dec 2024'],
    [at(2026, 1, 1), '1 Jan 2026'],
  ])('formatDay(%s) is %s', (t, want) => {
    expect(formatDay(t, NOW)).toBe(want);
  });
});

describe('formatAgo', () => {
  it.each([
    ['59 seconds ago', NOW - 59 * SEC, NOW, 'just now'],
    ['a time in the future', NOW + 5 * MIN, NOW, 'just now'],
    ['one minute ago', NOW - MIN, NOW, '1 min ago'],
    ['59 min 59 s ago', NOW - 59 * MIN - 59 * SEC, NOW, '59 min ago'],
    ['three hours ago, same day', NOW - 3 * 60 * MIN, NOW, '3 h ago'],
    ['13 h 59 min ago, still today', at(2025, 11, 4, 0, 1), NOW, '13 h ago'],
    ['two hours ago but on the previous day', at(2025, 11, 3, 23, 0), at(2025, 11, 4, 1, 0), 'Yesterday'],
    ['yesterday morning', at(2025, 11, 3, 9, 0), NOW, 'Yesterday'],
    ['two days ago', at(2025, 11, 2, 18, 0), NOW, '2 Nov'],
    ['last year', at(2024, 11, 4, 14, 0), NOW, '4 Nov 2024'],
    ['an ISO text', '2025-11-04T13:30:00Z', NOW, '30 min ago'],
  ])('%s', (_, t, now, want) => {
    expect(formatAgo(t, now)).toBe(want);
  });
});

describe('formatActivityTime', () => {
  it.each([
    ['earlier today', at(2025, 11, 4, 9, 12), '09:12'],
    ['yesterday', at(2025, 11, 3, 9, 12), 'Yesterday 09:12'],
    ['yesterday, just before midnight', at(2025, 11, 3, 23, 59), 'Yesterday 23:59'],
    ['the day before', at(2025, 11, 2, 9, 12), '2 Nov'],
    ['another year', at(2024, 12, 31, 9, 12), '31 Dec 2024'],
  ])('%s', (_, t, want) => {
    expect(formatActivityTime(t, NOW)).toBe(want);
  });
});

describe('minutesLeft', () => {
  it.each([
    [7 * MIN + SEC, 8],
    [10 * MIN, 10],
    [1, 1],
    [0, 0],
    [-SEC, 0],
    [-10 * MIN, 0],
  ])('%s ms left gives %s', (left, want) => {
    expect(minutesLeft(NOW + left, NOW)).toBe(want);
  });
});

describe('sizes and files', () => {
  it.each([
    [0, '0 B'],
    [840, '840 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [114_688, '112 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [5_767_168, '5.5 MB'],
    [-1, ''],
    [Number.NaN, ''],
    [Number.POSITIVE_INFINITY, ''],
  ])('formatBytes(%s) is %j', (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });

  it.each([
    [{ version: 2, pages: 2, bytes: 114_688 }, 'v2 · 2 pages · 112 KB'],
    [{ pages: 1, bytes: 840 }, '1 page · 840 B'],
    [{ version: 0, pages: 0 }, 'v0 · 0 pages'],
    [{ bytes: -5 }, ''],
    [{}, ''],
  ])('formatAttachmentMeta(%j) is %j', (meta, want) => {
    expect(formatAttachmentMeta(meta)).toBe(want);
  });

  it.each([
    ['cv.pdf', 'PDF'],
    ['Cover Letter.docx', 'DOCX'],
    ['archive.tar.gz', 'GZ'],
    ['scan.JPEG', 'JPEG'],
    ['README', 'FILE'],
    ['notes.abcdef', 'FILE'],
    ['trailing.', 'FILE'],
    ['odd.p-f', 'FILE'],
  ])('fileKind(%j) is %s', (name, want) => {
    expect(fileKind(name)).toBe(want);
  });
});

describe('formatPairingCode', () => {
  it.each([
    ['bcdf ghjk', 'BCDF-GHJK'],
    ['BCDF-GHJK', 'BCDF-GHJK'],
    ['bc12', 'BC12'],
    ['bcd', 'BCD'],
    ['bcdf2', 'BCDF-2'],
    ['ab c-12*xyz', 'ABC1-2XYZ'],
    ['bcdf-ghjkl', 'BCDF-GHJK'],
    ['é-ü!', ''],
    ['', ''],
  ])('%j shows as %j', (raw, want) => {
    expect(formatPairingCode(raw)).toBe(want);
  });
});

describe('words for surfaces, hosts and values', () => {
  it('names the answering surface, the web when none is given', () => {
    expect(answeredViaWord()).toBe('qor on the web');
    expect(answeredViaWord('desktop')).toBe('qor on your computer');
    expect(answeredViaWord('extension')).toBe('qor for Chrome');
  });

  it.each([
    ['https://example.com/path?q=1', 'example.com'],
    ['https://example.com:8443', 'example.com:8443'],
    ['https://example.com:443/', 'example.com'],
    ['http://127.0.0.1:8080', '127.0.0.1:8080'],
    ['not a url', 'not a url'],
    ['example.com', 'example.com'],
  ])('hostOf(%j) is %j', (input, want) => {
    expect(hostOf(input)).toBe(want);
  });

  it.each([
    [undefined, ''],
    ['plain text', 'plain text'],
    [null, 'null'],
    [0, '0'],
    [{ a: 1, b: [true] }, '{"a":1,"b":[true]}'],
  ])('describeValue(%j) is %j', (value, want) => {
    expect(describeValue(value)).toBe(want);
  });
});
