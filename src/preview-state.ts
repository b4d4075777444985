// The sample document of the preview bridge: what a page opened outside the
// host shows. Sample data only; it never reaches a user of the host.
import { CONFIRM_PRIMARY_LABELS, GENESIS_HASH, type AuditEventV1 } from '@qor/protocol';
import type { DesktopTrayState } from '@qor/sidecar';

const MIN = 60_000;

export const PREVIEW_IDS = {
  device: '5b0e6a52-8f1c-4d2e-9a37-1c4b8d6e2f90',
  task: '2c7f4e19-6a3b-4f5d-8e21-9b0a7c6d5e43',
  confirmation: '8e3d1a74-2b5c-4c6e-9f10-3a2b1c0d9e87',
  document: 'a41c9e2d-7b6f-4a58-8c3e-0d1f2e3a4b5c',
} as const;

const ACTIVITY: [type: AuditEventV1['type'], actor: AuditEventV1['actor'], summary: string, minutesAgo: number][] = [
  ['device.paired', 'you', 'Paired this computer', 90],
  ['task.started', 'qor', 'Started finding your CV', 6],
  ['skill.completed', 'qor', 'Found 3 files named like a CV', 3],
  ['confirmation.requested', 'qor', 'Asked to upload cv-2025.pdf', 1],
];

/** The preview document at the clock `now`: a paired computer with one task waiting for an upload. */
export function previewState(now: number = Date.now()): DesktopTrayState {
  const activity: AuditEventV1[] = ACTIVITY.map(([type, actor, summary, ago], i) => ({
    id: `00000000-0000-4000-8000-${(i + 1).toString(16).padStart(12, '0')}`,
    seq: i + 1,
    ts: now - ago * MIN,
    actor,
    type,
    summary,
    ...(type.startsWith('device.') ? { deviceId: PREVIEW_IDS.device } : { taskId: PREVIEW_IDS.task }),
    prevHash: i === 0 ? GENESIS_HASH : String(i).repeat(64),
    hash: String(i + 1).repeat(64),
  }));
  return {
    pairing: { stage: 'approved' },
    device: {
      id: PREVIEW_IDS.device,
      kind: 'desktop',
      name: 'Sample computer',
      platform: 'windows',
      platformVersion: '11',
      appVersion: '1.1.5',
      status: 'active',
      online: true,
      lastSeenAt: now,
      lastIpCity: null,
      skillsAdvertised: ['fs.find', 'fs.stage', 'task.workdir.create', 'task.workdir.list'],
      createdAt: now - 90 * MIN,
    },
    relay: { state: 'ready' },
    paused: false,
    theme: 'system',
    qorOrigin: 'https://app.qor.test',
    tasks: [
      {
        task: {
          taskId: PREVIEW_IDS.task,
          kind: 'find_files',
          title: 'Find my latest CV',
          status: 'waiting_user',
          statusLine: 'Waiting for you to confirm the upload',
          currentStep: 3,
          maxSteps: 8,
          pendingConfirmationId: PREVIEW_IDS.confirmation,
        },
        executing: false,
        paused: false,
      },
    ],
    pending: [
      {
        request: {
          confirmationId: PREVIEW_IDS.confirmation,
          taskId: PREVIEW_IDS.task,
          class: 'confirm',
          kind: 'file_upload',
          title: 'Upload your CV?',
          primaryLabel: CONFIRM_PRIMARY_LABELS.upload('cv-2025.pdf'),
          secondaryLabel: 'Not now',
          intent: 'qor will attach cv-2025.pdf to the application form.',
          preview: {
            kind: 'file_upload',
            attachment: { documentId: PREVIEW_IDS.document, name: 'cv-2025.pdf', pages: 2, bytes: 114_688, sha256: '' },
            destination: 'the application form',
          },
          createdAt: now - MIN,
          expiresAt: now + 9 * MIN,
        },
        status: 'pending',
      },
    ],
    activity,
    appVersion: '1.1.5',
    browser: { signingIn: false },
    settings: { roots: ['~/Documents', '~/Desktop', '~/Downloads', '~/OneDrive'], wizardDone: true },
    folders: [
      { id: 'documents', label: 'Documents', path: '~/Documents', exists: true },
      { id: 'desktop', label: 'Desktop', path: '~/Desktop', exists: true },
      { id: 'downloads', label: 'Downloads', path: '~/Downloads', exists: true },
      { id: 'onedrive', label: 'OneDrive', path: '~/OneDrive', exists: true },
    ],
    sandbox: { available: false, reason: 'not_in_this_version' },
    skillsAdvertised: ['fs.find', 'fs.stage', 'task.workdir.create', 'task.workdir.list'],
    identity: { store: 'keychain', ok: true },
  };
}
