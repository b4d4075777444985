import * as v from 'valibot';
import { describe, expect, it } from 'vitest';
import { MAX_SKILL_TIMEOUT_MS, SkillName, classAtLeast, classRank, defineSkill, maxClass, type SkillDefinition } from './definition.ts';

describe('confirmation classes', () => {
  it('rank in increasing strictness', () => {
    expect(['none', 'notify', 'confirm', 'takeover'].map((c) => classRank(c as never))).toEqual([0, 1, 2, 3]);
  });

  it('maxClass picks the stricter, the first on a tie; classAtLeast only goes up', () => {
    expect(maxClass('notify', 'confirm')).toBe('confirm');
    expect(maxClass('confirm', 'notify')).toBe('confirm');
    expect(maxClass('takeover', 'takeover')).toBe('takeover');
    expect(classAtLeast('confirm', 'notify')).toBe(true);
    expect(classAtLeast('notify', 'confirm')).toBe(false);
    expect(classAtLeast('none', 'none')).toBe(true);
  });
});

describe('defineSkill', () => {
  const base: SkillDefinition = {
    name: 'fs.find',
    runsOn: 'desktop',
    capability: 'fs.find',
    confirmationClass: 'notify',
    timeoutMs: 30_000,
    args: v.object({ query: v.string() }),
    result: v.object({ paths: v.array(v.string()) }),
    description: 'Finds files in the folders the user allowed.',
    sinceProto: 1,
  };

  it('returns the definition frozen', () => {
    const def = defineSkill({ ...base, alsoRequires: ['fs.read'] });
    expect(def).toMatchObject({ name: 'fs.find', timeoutMs: 30_000 });
    expect(Object.isFrozen(def)).toBe(true);
    expect(Object.isFrozen(def.alsoRequires)).toBe(true);
    expect(defineSkill({ ...base, timeoutMs: MAX_SKILL_TIMEOUT_MS }).timeoutMs).toBe(270_000);
  });

  it.each([270_001, 0, 1.5, -1, NaN])('rejects timeoutMs %s', (timeoutMs) => {
    expect(() => defineSkill({ ...base, timeoutMs })).toThrow(new RangeError('skill fs.find: timeoutMs must be an integer in (0, 270000]'));
  });

  it('rejects a worker skill with a capability and a strict class without a kind', () => {
    expect(() => defineSkill({ ...base, name: 'qor.score_fit', runsOn: 'worker' })).toThrow(
      new RangeError('skill qor.score_fit: worker skills have no capability'),
    );
    expect(defineSkill({ ...base, name: 'qor.score_fit', runsOn: 'worker', capability: null }).capability).toBeNull();
    expect(() => defineSkill({ ...base, name: 'takeover', confirmationClass: 'takeover' })).toThrow(
      new RangeError('skill takeover: class takeover needs a confirmationKind'),
    );
    expect(defineSkill({ ...base, name: 'takeover', confirmationClass: 'takeover', confirmationKind: 'login' }).confirmationKind).toBe('login');
  });

  it('checks the time-out first', () => {
    expect(() => defineSkill({ ...base, runsOn: 'worker', confirmationClass: 'confirm', timeoutMs: 0 })).toThrow(/timeoutMs/);
  });

  it('does not know the reserved screen skills yet', () => {
    expect(v.safeParse(SkillName, 'screen.observe').success).toBe(false);
    expect(v.safeParse(SkillName, 'browser.submit').success).toBe(true);
  });
});
