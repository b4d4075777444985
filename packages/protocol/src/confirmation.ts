import * as v from 'valibot';
import { Capability, GrantScope } from './capability.ts';
import { Int, NonNegativeInt, Surface, UnixMs, Uuid, maxStr, rangeStr } from './common.ts';
import { canonicalHash } from './hash.ts';
import { PRIMARY_LABEL_MAX } from './labels.ts';

export const CONFIRMATION_KINDS = [
  'form_step',
  'form_submit',
  'file_upload',
  'file_download',
  'message_send',
  'code_run',
  'navigate_outside_scope',
  'grant',
  'delete',
  'mark_applied',
  'question',
  'budget',
  'workflow_patch',
  'login',
] as const;

export const ConfirmationKind = v.picklist(CONFIRMATION_KINDS);
export type ConfirmationKind = v.InferOutput<typeof ConfirmationKind>;

export const ConfirmationStatus = v.picklist(['pending', 'approved', 'denied', 'expired', 'superseded']);
export type ConfirmationStatus = v.InferOutput<typeof ConfirmationStatus>;

/** The page a step acts on. The members are display text and are not parsed as URLs. */
export const PageRef = v.object({
  origin: v.string(),
  url: v.string(),
  pageTitle: v.string(),
});
export type PageRef = v.InferOutput<typeof PageRef>;

export const FieldSource = v.picklist(['profile', 'cv', 'literal', 'ask', 'existing', 'eo', 'answers', 'ai']);
export type FieldSource = v.InferOutput<typeof FieldSource>;

export const FieldPreview = v.object({
  label: v.string(),
  value: v.string(),
  masked: v.boolean(),
  source: FieldSource,
});
export type FieldPreview = v.InferOutput<typeof FieldPreview>;

export const AttachmentPreview = v.object({
  documentId: Uuid,
  name: v.string(),
  pages: v.optional(Int),
  bytes: NonNegativeInt,
  // Empty while a file found on the device is not yet staged.
  sha256: v.string(),
  version: v.optional(Int),
});
export type AttachmentPreview = v.InferOutput<typeof AttachmentPreview>;

export const FormStepPreview = v.object({
  kind: v.literal('form_step'),
  target: PageRef,
  fields: v.array(FieldPreview),
  note: v.string(),
});

export const FormSubmitPreview = v.object({
  kind: v.literal('form_submit'),
  target: PageRef,
  fields: v.array(FieldPreview),
  attachments: v.array(AttachmentPreview),
  alsoMarkApplied: v.boolean(),
  note: v.string(),
});

export const FileUploadPreview = v.object({
  kind: v.literal('file_upload'),
  target: v.optional(PageRef),
  attachment: AttachmentPreview,
  destination: v.string(),
});

export const FileDownloadPreview = v.object({
  kind: v.literal('file_download'),
  target: v.optional(PageRef),
  name: v.string(),
  bytes: v.optional(NonNegativeInt),
  destination: v.string(),
});

export const MessageSendPreview = v.object({
  kind: v.literal('message_send'),
  target: v.optional(PageRef),
  recipient: v.string(),
  summary: v.string(),
});

export const CodeRunPreview = v.object({
  kind: v.literal('code_run'),
  runtime: v.string(),
  entry: v.string(),
  args: v.array(v.string()),
  sandbox: v.string(),
  fsPolicy: v.string(),
  network: v.literal('none'),
});

export const NavigateOutsideScopePreview = v.object({
  kind: v.literal('navigate_outside_scope'),
  from: v.string(),
  to: v.string(),
  reason: v.string(),
});

export const GrantPreview = v.object({
  kind: v.literal('grant'),
  capability: Capability,
  scope: GrantScope,
  why: v.string(),
});

export const QuestionPreview = v.object({
  kind: v.literal('question'),
  question: v.string(),
  freeText: v.boolean(),
});

export const BudgetPreview = v.object({
  kind: v.literal('budget'),
  bucket: v.string(),
  used: v.string(),
  resetsAt: Int,
});

export const WorkflowPatchPreview = v.object({
  kind: v.literal('workflow_patch'),
  workflowId: Uuid,
  stepIndex: Int,
  before: v.optional(v.unknown()),
  after: v.optional(v.unknown()),
  reason: v.string(),
});

export const DeletePreview = v.object({
  kind: v.literal('delete'),
  what: v.string(),
  count: Int,
});

export const MarkAppliedPreview = v.object({
  kind: v.literal('mark_applied'),
  company: v.string(),
  title: v.string(),
});

export const LoginPreview = v.object({
  kind: v.literal('login'),
  reason: v.string(),
  site: v.string(),
});

export const ConfirmationPreview = v.variant('kind', [
  FormStepPreview,
  FormSubmitPreview,
  FileUploadPreview,
  FileDownloadPreview,
  MessageSendPreview,
  CodeRunPreview,
  NavigateOutsideScopePreview,
  GrantPreview,
  DeletePreview,
  MarkAppliedPreview,
  QuestionPreview,
  BudgetPreview,
  WorkflowPatchPreview,
  LoginPreview,
]);
export type ConfirmationPreview = v.InferOutput<typeof ConfirmationPreview>;
/** The preview variant of one kind. */
export type PreviewOf<K extends ConfirmationKind> = Extract<ConfirmationPreview, { kind: K }>;

export const ConfirmationRequestClass = v.picklist(['confirm', 'takeover']);

export const ConfirmationRequest = v.pipe(
  v.object({
    confirmationId: Uuid,
    taskId: Uuid,
    actionId: v.optional(Uuid),
    class: ConfirmationRequestClass,
    kind: ConfirmationKind,
    title: maxStr(80),
    primaryLabel: rangeStr(1, PRIMARY_LABEL_MAX),
    secondaryLabel: v.literal('Not now'),
    intent: maxStr(140),
    preview: ConfirmationPreview,
    thumbnailRef: v.optional(v.string()),
    options: v.optional(v.array(v.string())),
    createdAt: UnixMs,
    expiresAt: UnixMs,
  }),
  v.forward(
    v.partialCheck(
      [['kind'], ['preview', 'kind']],
      (r) => r.preview.kind === r.kind,
      'preview.kind must equal kind',
    ),
    ['preview', 'kind'],
  ),
  v.forward(
    v.partialCheck(
      [['createdAt'], ['expiresAt']],
      (r) => r.expiresAt >= r.createdAt,
      'expiresAt before createdAt',
    ),
    ['expiresAt'],
  ),
);
export type ConfirmationRequest = v.InferOutput<typeof ConfirmationRequest>;

/** The longest answer a question may carry, in UTF-16 units. */
export const MAX_ANSWER_LENGTH = 2000;

export const ConfirmationAnswer = v.object({
  confirmationId: Uuid,
  status: v.picklist(['approved', 'denied']),
  answer: v.optional(maxStr(MAX_ANSWER_LENGTH)),
  answeredVia: Surface,
  previewHash: v.pipe(v.string(), v.regex(/^[0-9a-f]{64}$/)),
  alsoMarkApplied: v.optional(v.boolean()),
});
export type ConfirmationAnswer = v.InferOutput<typeof ConfirmationAnswer>;

export const ConfirmationResolved = v.object({
  confirmationId: Uuid,
  status: v.picklist(['approved', 'denied', 'expired', 'superseded']),
  answeredVia: v.optional(Surface),
  answeredAt: v.optional(UnixMs),
});
export type ConfirmationResolved = v.InferOutput<typeof ConfirmationResolved>;

/**
 * The hash a surface sends back with its answer. Take it over the validated
 * preview, so members the record does not list (and so were never shown)
 * do not change it.
 */
export function previewHash(preview: ConfirmationPreview): string {
  return canonicalHash(preview);
}
