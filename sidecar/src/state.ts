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

// ---------------------------------------------------------------------------
// Pure derivations shared by the screens. None of them fails: empty input
// gives no item or an empty set.

export type TaskStatusValue = TaskEntry['task']['status'];

/** Completed, failed and cancelled tasks are over. */
export function isTerminal(status: TaskStatusValue): boolean {
  return status === 'completed' || status === 'failed' || status === 'cancelled';
}

/** `paused` when vovi sent it, else read from the status (older vovi builds do not send it). */
export function isTaskPaused(entry: TaskEntry): boolean {
  return entry.paused ?? entry.task.status === 'paused';
}

/** Stop is offered while the task is not over. */
export function canStop(entry: TaskEntry): boolean {
  return !isTerminal(entry.task.status);
}

/** While the task waits for an answer, the confirmation itself is the control. */
export function canTakeOver(entry: TaskEntry): boolean {
  return canStop(entry) && entry.task.status !== 'waiting_user';
}

export interface TaskControl {
  command: 'task_resume' | 'task_pause';
  /** The key of the control's label in the desktop copy's `control` table. */
  label: 'handBack' | 'takeOver';
}

/** Take over a running task, or hand a paused one back; nothing when neither applies. */
export function controlFor(entry: TaskEntry): TaskControl | undefined {
  if (!canTakeOver(entry)) return undefined;
  return isTaskPaused(entry) ? { command: 'task_resume', label: 'handBack' } : { command: 'task_pause', label: 'takeOver' };
}

/**
 * The confirmation the sheet shows: the newest item still pending or expired.
 * An expired one still counts because the worker keeps waiting and a late
 * answer is accepted.
 */
export function currentPending(pending: readonly PendingItem[]): PendingItem | undefined {
  for (let i = pending.length - 1; i >= 0; i--) {
    const item = pending[i]!;
    if (item.status === 'pending' || item.status === 'expired') return item;
  }
  return undefined;
}

/** Whether this device can make task folders, so "Open task folder" is offered. */
export function canOpenTaskFolder(skillsAdvertised: readonly string[]): boolean {
  return skillsAdvertised.includes('task.workdir.create') || skillsAdvertised.includes('fs.stage');
}

/** The root a folder is saved as. */
export function folderRoot(folder: FolderView): string {
  return folder.path === '' ? DEFAULT_ROOT[folder.id] : folder.path;
}

const normRoot = (root: string): string => root.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();

/** Roots name the same folder regardless of slash style, trailing slashes and case (Windows paths ignore case). */
export function sameRoot(a: string, b: string): boolean {
  return normRoot(a) === normRoot(b);
}

export function isFolderChosen(folder: FolderView, roots: readonly string[]): boolean {
  const own = folderRoot(folder);
  const dflt = DEFAULT_ROOT[folder.id];
  return roots.some((r) => sameRoot(r, own) || sameRoot(r, dflt));
}

/**
 * The folders that start ticked. With no saved roots, a finished wizard means
 * the user unticked everything and it stays so; an unfinished one ticks every
 * existing folder.
 */
export function initialChoice(folders: readonly FolderView[], settings: SettingsView): Set<FolderId> {
  const existing = folders.filter((f) => f.exists);
  if (settings.roots.length > 0) return new Set(existing.filter((f) => isFolderChosen(f, settings.roots)).map((f) => f.id));
  if (settings.wizardDone) return new Set();
  return new Set(existing.map((f) => f.id));
}

/**
 * The roots to save for a choice: the chosen existing folders in list order,
 * then every earlier root that belongs to no listed folder (a root set
 * elsewhere survives), without exact duplicates.
 */
export function rootsFor(folders: readonly FolderView[], chosen: ReadonlySet<FolderId>, previous: readonly string[] = []): string[] {
  const out: string[] = [];
  for (const f of folders) if (f.exists && chosen.has(f.id)) out.push(folderRoot(f));
  for (const r of previous) {
    const listed = folders.some((f) => sameRoot(r, folderRoot(f)) || sameRoot(r, DEFAULT_ROOT[f.id]));
    if (!listed) out.push(r);
  }
  return [...new Set(out)];
}

/**
 * What a link that is not ready reads as on every surface: "reconnecting" at
 * first, "unreachable" once it has not been ready for a minute. `since` is
 * when it stopped being ready.
 */
export function relayStateAt(since: number, now: number): 'reconnecting' | 'unreachable' {
  return now - since >= UNREACHABLE_AFTER_MS ? 'unreachable' : 'reconnecting';
}
