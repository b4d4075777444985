import * as v from 'valibot';
import {
  AuditEventV1,
  ConfirmationRequest,
  ConfirmationResolved,
  ConfirmationStatus,
  DeviceView,
  FiniteNumber,
  LinkUrl,
  TaskState,
  Theme,
  UserCode,
  maxStr,
} from '@qor/protocol';

// The one document vovi publishes and the pages render. `TrayState` is what
// vovi builds to; `DesktopTrayState` is what the pages accept: the same
// document with the members that older vovi builds do not publish yet made
// optional (with defaults), so an older vovi still gets a working sheet
// instead of every document being dropped.

/** After this long without a ready link, every surface says "unreachable" instead of "reconnecting". */
export const UNREACHABLE_AFTER_MS = 60_000;

export const FOLDER_IDS = ['documents', 'desktop', 'downloads', 'onedrive'] as const;
export const FolderId = v.picklist(FOLDER_IDS);
export type FolderId = v.InferOutput<typeof FolderId>;

/** The root each known folder stands for when it lies inside the home folder. */
export const DEFAULT_ROOT: Readonly<Record<FolderId, string>> = Object.freeze({
  documents: '~/Documents',
  desktop: '~/Desktop',
  downloads: '~/Downloads',
  onedrive: '~/OneDrive',
});

export const PairingStage = v.picklist(['unpaired', 'code', 'waiting', 'approved', 'denied', 'expired', 'removed']);
export type PairingStage = v.InferOutput<typeof PairingStage>;

export const PairingView = v.object({
  stage: PairingStage,
  userCode: v.optional(UserCode),
  // Rendered as the pairing screen's link, so only http(s) addresses are taken.
  verificationUrl: v.optional(LinkUrl),
  expiresAt: v.optional(FiniteNumber),
});
export type PairingView = v.InferOutput<typeof PairingView>;

export const RelayView = v.object({
  state: v.picklist(['ready', 'reconnecting', 'unreachable', 'stopped']),
  since: v.optional(FiniteNumber),
  notice: v.optional(v.picklist(['update_required', 'policy_mismatch'])),
});
export type RelayView = v.InferOutput<typeof RelayView>;

export const FolderView = v.object({
  id: FolderId,
  label: maxStr(80),
  path: maxStr(1024),
  exists: v.boolean(),
});
export type FolderView = v.InferOutput<typeof FolderView>;

export const SettingsView = v.object({
  roots: v.pipe(v.array(maxStr(1024)), v.maxLength(32)),
  wizardDone: v.boolean(),
});
export type SettingsView = v.InferOutput<typeof SettingsView>;

/** The sandbox as vovi publishes it. */
export const TraySandboxView = v.object({
  available: v.boolean(),
  kind: v.optional(v.literal('mxc')),
  reason: v.optional(maxStr(500)),
});
export type TraySandboxView = v.InferOutput<typeof TraySandboxView>;

/** The sandbox as the pages accept it: any backend name, so a newer vovi does not break them. */
export const SandboxView = v.object({
  available: v.boolean(),
  kind: v.optional(maxStr(32)),
  reason: v.optional(maxStr(500)),
});
export type SandboxView = v.InferOutput<typeof SandboxView>;

export const IdentityView = v.object({
  store: v.picklist(['keychain', 'dev']),
  ok: v.boolean(),
});
export type IdentityView = v.InferOutput<typeof IdentityView>;

/** A task entry as vovi publishes it. */
export const TrayTaskEntry = v.object({
  task: TaskState,
  executing: v.boolean(),
  paused: v.boolean(),
});
export type TrayTaskEntry = v.InferOutput<typeof TrayTaskEntry>;

/** A task entry as the pages accept it: without `paused` the pages read it from the status. */
export const TaskEntry = v.object({
  task: TaskState,
  executing: v.boolean(),
  paused: v.optional(v.boolean()),
});
export type TaskEntry = v.InferOutput<typeof TaskEntry>;

export const PendingItem = v.object({
  request: ConfirmationRequest,
  status: ConfirmationStatus,
  resolved: v.optional(ConfirmationResolved),
});
export type PendingItem = v.InferOutput<typeof PendingItem>;

export const BrowserView = v.object({
  signingIn: v.boolean(),
});
export type BrowserView = v.InferOutput<typeof BrowserView>;

export const MAX_TASKS = 20;
export const MAX_PENDING = 20;
export const MAX_ACTIVITY = 50;
export const MAX_FOLDERS = 8;

const SkillsAdvertised = v.pipe(v.array(maxStr(64)), v.maxLength(64));

// Members both schemas share, member for member.
const shared = {
  pairing: PairingView,
  device: v.optional(DeviceView),
  relay: RelayView,
  paused: v.boolean(),
  theme: Theme,
  // The base of the hand-off links the pages open, so only http(s).
  qorOrigin: LinkUrl,
  pending: v.pipe(v.array(PendingItem), v.maxLength(MAX_PENDING)),
  activity: v.pipe(v.array(AuditEventV1), v.maxLength(MAX_ACTIVITY)),
  appVersion: maxStr(20),
  browser: v.optional(BrowserView),
};

const Folders = v.pipe(v.array(FolderView), v.maxLength(MAX_FOLDERS));

/** The document vovi builds: every member it must publish is required. */
export const TrayState = v.object({
  ...shared,
  tasks: v.pipe(v.array(TrayTaskEntry), v.maxLength(MAX_TASKS)),
  settings: SettingsView,
  folders: Folders,
  sandbox: TraySandboxView,
  skillsAdvertised: SkillsAdvertised,
  identity: IdentityView,
});
export type TrayState = v.InferOutput<typeof TrayState>;

/**
 * The document the pages accept. Defaults apply only to absent members; a
 * member that is present and wrong (`null` included) rejects the document.
 * An older vovi cannot store the wizard's answer, so a missing `settings`
 * counts as a finished wizard: showing it there would never end.
 */
export const DesktopTrayState = v.object({
  ...shared,
  tasks: v.pipe(v.array(TaskEntry), v.maxLength(MAX_TASKS)),
  settings: v.optional(SettingsView, () => ({ roots: [], wizardDone: true })),
  folders: v.optional(Folders, () => []),
  sandbox: v.optional(SandboxView, () => ({ available: false })),
  skillsAdvertised: v.optional(SkillsAdvertised, () => []),
  identity: v.optional(IdentityView),
});
export type DesktopTrayState = v.InferOutput<typeof DesktopTrayState>;
