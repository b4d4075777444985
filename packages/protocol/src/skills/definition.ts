import * as v from 'valibot';
import type { Capability } from '../capability.ts';
import type { RunsOn } from '../common.ts';
import type { ConfirmationKind } from '../confirmation.ts';

export const CONFIRMATION_CLASSES = ['none', 'notify', 'confirm', 'takeover'] as const;

/** How much the user is involved before a skill runs, in increasing strictness. */
export const ConfirmationClass = v.picklist(CONFIRMATION_CLASSES);
export type ConfirmationClass = v.InferOutput<typeof ConfirmationClass>;

export const SKILL_NAMES = [
  'browser.observe',
  'browser.find_fields',
  'browser.extract_posting',
  'browser.screenshot',
  'browser.navigate',
  'browser.fill_form',
  'browser.attach_file',
  'browser.submit',
  'browser.perform_step',
  'browser.record.start',
  'browser.record.stop',
  'fs.find',
  'fs.stage',
  'task.workdir.create',
  'task.workdir.list',
  'code.run',
  'qor.save_posting',
  'qor.score_fit',
  'qor.tailor_cv',
  'qor.update_application',
  'qor.perceive',
  'ask_user',
  'takeover',
  'end_task',
] as const;

export const SkillName = v.picklist(SKILL_NAMES);
export type SkillName = v.InferOutput<typeof SkillName>;

/** Names kept for a later protocol version; no companion may advertise them yet. */
export const RESERVED_SKILL_NAMES = Object.freeze(['screen.observe', 'screen.act'] as const);

/** The hard cap of a skill's time-out, set by the extension's service-worker lifetime. */
export const MAX_SKILL_TIMEOUT_MS = 270_000;

const RANK: Readonly<Record<ConfirmationClass, number>> = { none: 0, notify: 1, confirm: 2, takeover: 3 };

export function classRank(c: ConfirmationClass): number {
  return RANK[c];
}

/** Whether `effective` is at least as strict as `base`: the only legal direction for a step's class. */
export function classAtLeast(effective: ConfirmationClass, base: ConfirmationClass): boolean {
  return RANK[effective] >= RANK[base];
}

/** The stricter of two classes; the first on a tie. */
export function maxClass(a: ConfirmationClass, b: ConfirmationClass): ConfirmationClass {
  return RANK[b] > RANK[a] ? b : a;
}

export interface SkillDefinition<
  Args extends v.GenericSchema = v.GenericSchema,
  Result extends v.GenericSchema = v.GenericSchema,
> {
  readonly name: SkillName;
  readonly runsOn: RunsOn;
  readonly capability: Capability | null;
  readonly alsoRequires?: readonly Capability[];
  readonly confirmationClass: ConfirmationClass;
  readonly confirmationKind?: ConfirmationKind;
  readonly timeoutMs: number;
  readonly args: Args;
  readonly result: Result;
  readonly description: string;
  readonly sinceProto: 1;
}

/** Checks a skill definition and returns it frozen. Throws a RangeError on the first broken rule. */
export function defineSkill<Args extends v.GenericSchema, Result extends v.GenericSchema>(
  def: SkillDefinition<Args, Result>,
): SkillDefinition<Args, Result> {
  const t = def.timeoutMs;
  if (!Number.isInteger(t) || t <= 0 || t > MAX_SKILL_TIMEOUT_MS) {
    throw new RangeError(`skill ${def.name}: timeoutMs must be an integer in (0, ${MAX_SKILL_TIMEOUT_MS}]`);
  }
  if (def.runsOn === 'worker' && def.capability != null) {
    throw new RangeError(`skill ${def.name}: worker skills have no capability`);
  }
  if (classAtLeast(def.confirmationClass, 'confirm') && def.confirmationKind === undefined) {
    throw new RangeError(`skill ${def.name}: class ${def.confirmationClass} needs a confirmationKind`);
  }
  const frozen = { ...def };
  if (def.alsoRequires) frozen.alsoRequires = Object.freeze([...def.alsoRequires]) as readonly Capability[];
  return Object.freeze(frozen);
}
