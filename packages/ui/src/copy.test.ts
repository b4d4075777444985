import { CONFIRM_PRIMARY_LABELS } from '@qor/protocol';
import { describe, expect, it } from 'vitest';
import { copy } from './copy.ts';

describe('copy', () => {
  it('counts in its plurals and step texts', () => {
    expect(copy.status.stepOf(7, 40)).toBe('Step 7 of 40');
    expect(copy.status.stepOf(7, 999_999_999)).toBe('Step 7 of 999999999');
    expect(copy.status.stepOf(7, 1_000_000_000)).toBe('Step 7');
    expect([0, 1, 2].map(copy.devices.permissions)).toEqual(['0 permissions', '1 permission', '2 permissions']);
    expect([1, 3].map(copy.notify.badgeTitle)).toEqual(['qor — 1 confirmation waiting', 'qor — 3 confirmations waiting']);
    expect([1, 2].map(copy.fields.needYou)).toEqual(['One field needs you', '2 fields need you']);
  });

  it('joins lists of folders and apps, or takes them already joined', () => {
    expect(copy.grant.titleFiles(['~/Documents', '~/Desktop'])).toBe('Allow qor to find files in ~/Documents, ~/Desktop?');
    expect(copy.grant.titleFiles('Documents')).toBe('Allow qor to find files in Documents?');
    expect(copy.grant.titleApps(['Mail'])).toBe('Allow qor to see and use Mail?');
  });

  it('takes the confirmation verbs from the worker table unchanged', () => {
    for (const [key, entry] of Object.entries(CONFIRM_PRIMARY_LABELS)) {
      expect(copy.confirm[key as keyof typeof CONFIRM_PRIMARY_LABELS]).toBe(entry);
    }
    expect(copy.confirm.delete(1)).toBe('Delete 1 item');
    expect(copy.confirm.upload('a'.repeat(30))).toHaveLength(32);
  });

  it('is read-only at run time', () => {
    expect(() => {
      (copy.confirm as { eyebrow: string }).eyebrow = 'Changed';
    }).toThrow(TypeError);
    expect(() => {
      (copy.time.via as { web: string }).web = 'x';
    }).toThrow(TypeError);
    expect(copy.confirm.eyebrow).toBe('Confirm');
  });
});
