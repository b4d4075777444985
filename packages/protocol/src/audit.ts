import * as v from 'valibot';
import { Hex64, PositiveInt, NonNegativeInt, UnixMs, Uuid, maxStr } from './common.ts';

export const AUDIT_EVENT_TYPES = [
  'device.paired',
  'device.renamed',
  'device.revoked',
  'device.online',
  'device.offline',
  'device.token_rotated',
  'device.token_reuse',
  'grant.created',
  'grant.changed',
  'grant.revoked',
  'automation.paused',
  'automation.resumed',
  'task.started',
  'task.waiting_user',
  'task.waiting_device',
  'task.resumed',
  'task.paused',
  'task.completed',
  'task.failed',
  'task.cancelled',
  'task.budget',
  'skill.requested',
  'skill.completed',
  'skill.failed',
  'skill.refused_by_device',
  'confirmation.requested',
  'confirmation.approved',
  'confirmation.denied',
  'confirmation.expired',
  'takeover.started',
  'takeover.ended',
  'workflow.recorded',
  'workflow.patched',
  'workflow.run',
  'perceive.called',
  'cv.reviewed',
  'cv.generated',
  'job.saved',
  'application.created',
  'application.updated',
] as const;

export const AuditEventType = v.picklist(AUDIT_EVENT_TYPES);
export type AuditEventType = v.InferOutput<typeof AuditEventType>;

export const AuditActor = v.picklist(['you', 'qor', 'system']);
export type AuditActor = v.InferOutput<typeof AuditActor>;

/** The `prevHash` of a user's first event. */
export const GENESIS_HASH = '0'.repeat(64);

/** One Activity row, linked to the previous one by `prevHash`. */
export const AuditEventV1 = v.object({
  id: Uuid,
  seq: PositiveInt,
  ts: UnixMs,
  actor: AuditActor,
  type: AuditEventType,
  deviceId: v.optional(Uuid),
  taskId: v.optional(Uuid),
  actionId: v.optional(Uuid),
  summary: maxStr(140),
  data: v.optional(v.unknown()),
  prevHash: Hex64,
  hash: Hex64,
  deviceJournalHead: v.optional(Hex64),
});
export type AuditEventV1 = v.InferOutput<typeof AuditEventV1>;

/** A signed head of the chain, so an exported chain can be checked offline. */
export const AuditAnchorV1 = v.object({
  id: Uuid,
  seq: NonNegativeInt,
  headHash: Hex64,
  signature: v.string(),
  keyId: v.string(),
  createdAt: UnixMs,
});
export type AuditAnchorV1 = v.InferOutput<typeof AuditAnchorV1>;
