import { describe, expect, it } from 'vitest';
import { CONFIRM_PRIMARY_LABELS, PRIMARY_LABEL_MAX, fitLabel } from './labels.ts';

describe('fitLabel', () => {
  it.each([
    ['a'.repeat(32), 'a'.repeat(32)],
    ['a'.repeat(33), 'a'.repeat(31) + '…'],
    // Trailing spaces of the cut are dropped before the ellipsis.
    ['a'.repeat(29) + '   tail', 'a'.repeat(29) + '…'],
    ['', ''],
  ])('fits %j', (label, expected) => {
    expect(fitLabel(label)).toBe(expected);
    expect(fitLabel(label).length).toBeLessThanOrEqual(PRIMARY_LABEL_MAX);
  });

  it('honours another maximum', () => {
    expect(fitLabel('Upload everything', 10)).toBe('Upload ev…');
    expect(fitLabel('Upload everything', 8)).toBe('Upload…');
  });
});

describe('CONFIRM_PRIMARY_LABELS', () => {
  it('shortens upload and navigate labels to 32 units', () => {
    expect(CONFIRM_PRIMARY_LABELS.upload('x'.repeat(25))).toBe('Upload ' + 'x'.repeat(25));
    const long = CONFIRM_PRIMARY_LABELS.upload('y'.repeat(30));
    expect(long).toHaveLength(32);
    expect(long.endsWith('…')).toBe(true);
    expect(CONFIRM_PRIMARY_LABELS.navigate('jobs.example.com')).toBe('Open jobs.example.com');
    expect(CONFIRM_PRIMARY_LABELS.navigate('a-very-long-subdomain.example-employer.com')).toBe('Open a-very-long-subdomain.exam…');
  });

  it.each([
    [0, 'Delete 0 items'],
    [1, 'Delete 1 item'],
    [3, 'Delete 3 items'],
  ])('delete label for %d', (count, label) => {
    expect(CONFIRM_PRIMARY_LABELS.delete(count)).toBe(label);
  });

  it('is read-only', () => {
    expect(Object.isFrozen(CONFIRM_PRIMARY_LABELS)).toBe(true);
    expect(CONFIRM_PRIMARY_LABELS.submit).toBe('Send application');
    expect(CONFIRM_PRIMARY_LABELS.grantTask).toBe('Allow for this task');
  });
});
