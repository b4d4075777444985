import * as v from 'valibot';
import { AuditEventV1 } from './audit.ts';
import { Capability, Grant } from './capability.ts';
import { DeviceKind, Hex64, NonNegativeInt, PositiveInt, Theme, UnixMs, UserSummary, Uuid, maxStr, minStr, rangeStr } from './common.ts';
import { ConfirmationRequest } from './confirmation.ts';
import { SkillName } from './skills/definition.ts';

export const TaskKind = v.picklist(['apply', 'find_jobs', 'tailor_cv', 'review_cv', 'workflow_run', 'find_files', 'custom']);
export type TaskKind = v.InferOutput<typeof TaskKind>;

export const TASK_STATUSES = [
  'queued',
  'running',
  'waiting_user',
  'waiting_device',
  'paused',
  'completed',
  'failed',
  'cancelled',
] as const;
export const TaskStatus = v.picklist(TASK_STATUSES);
export type TaskStatus = v.InferOutput<typeof TaskStatus>;

export const ApprovalMode = v.picklist(['confirm_each', 'confirm_risky', 'submit_only']);
export type ApprovalMode = v.InferOutput<typeof ApprovalMode>;

export const TaskState = v.object({
  taskId: Uuid,
  kind: TaskKind,
  title: maxStr(200),
  status: TaskStatus,
  statusLine: maxStr(90),
  currentStep: NonNegativeInt,
  maxSteps: PositiveInt,
  tabRef: v.optional(v.string()),
  pendingConfirmationId: v.optional(Uuid),
  takeover: v.optional(v.object({ reason: v.string() })),
});
export type TaskState = v.InferOutput<typeof TaskState>;

export const CapabilityHeld = v.object({
  capability: Capability,
  hosts: v.optional(v.array(v.string())),
});
export type CapabilityHeld = v.InferOutput<typeof CapabilityHeld>;

/** The first frame on a new socket: a browser cannot set socket headers, so credentials travel here. */
export const Hello = v.object({
  authorization: v.pipe(v.string(), v.regex(/^Bearer\s+\S+$/)),
  dpop: minStr(1),
  kind: DeviceKind,
  appVersion: rangeStr(1, 20),
  protoVersion: v.literal(1),
  skillsAdvertised: v.array(SkillName),
  capabilitiesHeld: v.array(CapabilityHeld),
  lastSeq: NonNegativeInt,
  journalHead: v.optional(Hex64),
  theme: v.optional(Theme),
  minServerVersion: v.optional(maxStr(20)),
});
export type Hello = v.InferOutput<typeof Hello>;

/** `UserSummary` plus the "Pause all automation" setting; absent means not paused. */
export const SessionUser = v.object({
  ...UserSummary.entries,
  automationPaused: v.optional(v.boolean()),
});
export type SessionUser = v.InferOutput<typeof SessionUser>;

export const HelloAck = v.object({
  deviceId: Uuid,
  serverTime: UnixMs,
  resumeFromSeq: NonNegativeInt,
  serverSeq: v.optional(NonNegativeInt),
  grants: v.array(Grant),
  activeTasks: v.array(TaskState),
  pendingConfirmations: v.array(ConfirmationRequest),
  user: v.optional(SessionUser),
  policy: v.object({
    domainsVersion: PositiveInt,
    blocklistSha256: Hex64,
  }),
  serverVersion: v.optional(maxStr(40)),
});
export type HelloAck = v.InferOutput<typeof HelloAck>;

export const GrantUpdated = v.object({
  grants: v.array(Grant),
  reason: v.picklist(['user', 'pause_all', 'expired', 'revoked']),
});
export type GrantUpdated = v.InferOutput<typeof GrantUpdated>;

export const TaskAbort = v.object({
  taskId: Uuid,
  reason: v.picklist(['user_stop', 'pause_all', 'budget', 'device_revoked', 'error']),
});
export type TaskAbort = v.InferOutput<typeof TaskAbort>;

export const TakeoverResume = v.object({
  taskId: Uuid,
  confirmationId: Uuid,
});
export type TakeoverResume = v.InferOutput<typeof TakeoverResume>;

export const ActivityEvent = AuditEventV1;
export type ActivityEvent = AuditEventV1;

export const WorkflowUpdated = v.object({
  workflowId: Uuid,
  version: PositiveInt,
});
export type WorkflowUpdated = v.InferOutput<typeof WorkflowUpdated>;

export const Resume = v.object({
  lastSeq: NonNegativeInt,
});
export type Resume = v.InferOutput<typeof Resume>;

/** The payload of ping, pong and ack: absent, null or `{}`. Closed: any member is an error. */
export const EmptyPayload = v.nullish(
  v.pipe(
    v.custom<Record<string, never>>(
      (x) => typeof x === 'object' && x !== null && !Array.isArray(x),
      (issue) => `Invalid type: Expected Object but received ${issue.received}`,
    ),
    v.strictObject({}),
  ),
);
export type EmptyPayload = v.InferOutput<typeof EmptyPayload>;

/**
 * Whether a step commits something without being the final submission.
 * Under "submit_only" such steps run without asking; a final submission always asks.
 */
export function isNonFinalCommit(skill: string, args?: unknown): boolean {
  if (skill === 'browser.attach_file') return true;
  if (skill === 'browser.submit') {
    const final = typeof args === 'object' && args !== null ? (args as { final?: unknown }).final : undefined;
    return final !== true;
  }
  return false;
}
