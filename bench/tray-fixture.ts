// Builds the largest TrayState document vovi may publish: every list at its
// cap, every bounded string at its limit, rich confirmation previews. Used by
// the state benchmark and by the state tests, which also check that the
// committed JSON copy (bench/fixtures/tray-state.maximal.json) is current.
//
// Regenerate the JSON copy with `npm run fixtures:pages`.

import {
  CONFIRMATION_KINDS,
  CONFIRM_PRIMARY_LABELS,
  GENESIS_HASH,
  jcs,
  sha256Hex,
  type AuditEventType,
  type AuditEventV1,
  type ConfirmationKind,
  type ConfirmationPreview,
  type FieldPreview,
  type AttachmentPreview,
  type TaskState,
} from '@qor/protocol';
import type { TrayState, TrayTaskEntry, PendingItem, FolderView } from '@qor/sidecar';

const BASE_TIME = 1_767_225_600_000; // 2026-01-01T00:00:00Z

/** A deterministic version-4 UUID from a namespace digit and a counter. */
export function fixtureUuid(ns: number, n: number): string {
  const hex = (ns.toString(16) + n.toString(16).padStart(11, '0')).padStart(12, '0');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(0, 3)}-8${hex.slice(3, 6)}-${hex}`;
}

/** Exactly `units` UTF-16 code units, mixing ASCII, accents and a surrogate pair. */
export function text(seed: string, units: number): string {
  const body = `${seed} — Zoë’s café 😀 naïve résumé `;
  let s = '';
  while (s.length < units) s += body;
  s = s.slice(0, units);
  // Never end on half a surrogate pair.
  const last = s.charCodeAt(s.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) s = s.slice(0, -1) + 'x';
  return s;
}

const PAGE = (i: number) => ({
  origin: 'https://careers.example-employer.com',
  url: `https://careers.example-employer.com/jobs/${1000 + i}/apply?step=${i % 5}&ref=desktop`,
  pageTitle: text(`Senior Platform Engineer application ${i}`, 120),
});

const SOURCES: FieldPreview['source'][] = ['profile', 'cv', 'literal', 'ask', 'existing', 'eo', 'answers', 'ai'];

function fields(i: number, count: number): FieldPreview[] {
  return Array.from({ length: count }, (_, k) => {
    const masked = k % 9 === 4;
    return {
      label: text(`Field ${k} of page ${i}`, 40),
      value: masked ? '•••12' : text(`Answer ${k}`, k % 4 === 0 ? 400 : 60),
      masked,
      source: SOURCES[k % SOURCES.length]!,
    };
  });
}

function attachment(i: number, k: number): AttachmentPreview {
  return {
    documentId: fixtureUuid(0xd, i * 10 + k),
    name: `Curriculum vitae ${i}-${k} (final).pdf`,
    pages: 2 + k,
    bytes: 182_044 + i * 1000 + k,
    sha256: k === 0 ? sha256Hex(`document ${i}-${k}`) : '',
    version: 3,
  };
}

/** A preview of the given kind; the form kinds carry `fieldCount` fields. */
export function richPreview(kind: ConfirmationKind, i: number, fieldCount = 24): ConfirmationPreview {
  switch (kind) {
    case 'form_step':
      return { kind, target: PAGE(i), fields: fields(i, fieldCount), note: text('Page 2 of 4 of the form', 200) };
    case 'form_submit':
      return {
        kind,
        target: PAGE(i),
        fields: fields(i, fieldCount),
        attachments: [attachment(i, 0), attachment(i, 1), attachment(i, 2)],
        alsoMarkApplied: true,
        note: text('Nothing is sent until you press Send', 200),
      };
    case 'file_upload':
      return { kind, target: PAGE(i), attachment: attachment(i, 0), destination: 'Example Employer (careers.example-employer.com)' };
    case 'file_download':
      return { kind, target: PAGE(i), name: 'offer-letter.pdf', bytes: 88_210, destination: "this task's folder" };
    case 'message_send':
      return { kind, target: PAGE(i), recipient: 'hiring.manager@example-employer.com', summary: text('Thank-you note', 600) };
    case 'code_run':
      return {
        kind,
        runtime: 'python3.12',
        entry: text('import csv\nfor row in csv.reader(open("roles.csv")):\n    print(row)\n', 1500),
        args: ['--input', 'roles.csv', '--limit', '50'],
        sandbox: 'an isolated sandbox without network',
        fsPolicy: "reads and writes only this task's folder",
        network: 'none',
      };
    case 'navigate_outside_scope':
      return {
        kind,
        from: 'https://careers.example-employer.com/jobs/1000',
        to: 'https://accounts.example-identity.com/signin?continue=%2Fapply',
        reason: text('The application continues on the sign-in site', 200),
      };
    case 'grant':
      return {
        kind,
        capability: 'browser.act',
        scope: { hosts: Array.from({ length: 40 }, (_, k) => `*.site-${k}.example-employer.com`) },
        why: text('To fill in the application on these sites', 200),
      };
    case 'delete':
      return { kind, what: 'saved roles', count: 12 };
    case 'mark_applied':
      return { kind, company: 'Example Employer Ltd', title: text('Senior Platform Engineer', 80) };
    case 'question':
      return { kind, question: text('Which start date should I give?', 300), freeText: true };
    case 'budget':
      return { kind, bucket: 'model', used: '£4.80', resetsAt: BASE_TIME + 86_400_000 };
    case 'workflow_patch':
      return {
        kind,
        workflowId: fixtureUuid(0xe, i),
        stepIndex: 4,
        before: { selector: '#apply-now', action: 'click', wait: 1500 },
        after: { selector: 'button[data-test="apply"]', action: 'click', wait: 2000, retries: [1, 2, 3] },
        reason: text('The page moved its button', 200),
      };
    case 'login':
      return { kind, reason: '2fa', site: 'Example Identity' };
  }
}

const LABELS: Record<ConfirmationKind, string> = {
  form_step: 'Continue',
  form_submit: 'Send application',
  file_upload: CONFIRM_PRIMARY_LABELS.upload('Curriculum vitae 0-0 (final).pdf'),
  file_download: 'Save file',
  message_send: 'Send message',
  code_run: 'Run script',
  navigate_outside_scope: CONFIRM_PRIMARY_LABELS.navigate('accounts.example-identity.com'),
  grant: 'Allow for this task',
  delete: CONFIRM_PRIMARY_LABELS.delete(12),
  mark_applied: 'Mark as applied',
  question: 'Answer',
  budget: 'Continue tomorrow',
  workflow_patch: 'Update workflow',
  login: 'Continue',
};

const STATUSES: TaskState['status'][] = ['running', 'waiting_user', 'paused', 'queued', 'waiting_device', 'completed', 'failed', 'cancelled'];

function task(i: number): TrayTaskEntry {
  const status = STATUSES[i % STATUSES.length]!;
  const state: TaskState = {
    taskId: fixtureUuid(0x1, i),
    kind: 'apply',
    title: text(`Apply to Example Employer role ${i}`, 200),
    status,
    statusLine: text(`Filling in page ${i % 4} of the application`, 90),
    currentStep: i,
    maxSteps: 40,
    tabRef: `tab-${i}`,
    ...(status === 'waiting_user' ? { pendingConfirmationId: fixtureUuid(0x2, i) } : {}),
    ...(status === 'paused' ? { takeover: { reason: 'login' } } : {}),
  };
  return { task: state, executing: status === 'running', paused: status === 'paused' };
}

function pending(i: number): PendingItem {
  const kind = CONFIRMATION_KINDS[i % CONFIRMATION_KINDS.length]!;
  const createdAt = BASE_TIME + i * 60_000;
  const status = (['pending', 'expired', 'approved', 'pending', 'superseded'] as const)[i % 5]!;
  const item: PendingItem = {
    request: {
      confirmationId: fixtureUuid(0x2, i),
      taskId: fixtureUuid(0x1, i),
      actionId: fixtureUuid(0x3, i),
      class: kind === 'login' ? 'takeover' : 'confirm',
      kind,
      title: text(`Send the application for role ${i}?`, 80),
      primaryLabel: LABELS[kind],
      secondaryLabel: 'Not now',
      intent: text(`qor will send your application for role ${i} with your CV`, 140),
      preview: richPreview(kind, i),
      thumbnailRef: `user-${i}/agent/${fixtureUuid(0x1, i)}/step-${i}-thumb.jpg`,
      ...(kind === 'question' ? { options: ['Immediately', 'In two weeks', 'In a month'] } : {}),
      createdAt,
      expiresAt: createdAt + 600_000,
    },
    status,
  };
  if (status === 'approved' || status === 'superseded') {
    item.resolved = {
      confirmationId: fixtureUuid(0x2, i),
      status,
      answeredVia: 'desktop',
      answeredAt: createdAt + 30_000,
    };
  }
  return item;
}

const EVENT_TYPES: AuditEventType[] = [
  'task.started',
  'skill.requested',
  'skill.completed',
  'confirmation.requested',
  'confirmation.approved',
  'application.updated',
  'device.online',
  'grant.created',
];

function activity(count: number): AuditEventV1[] {
  const rows: AuditEventV1[] = [];
  let prevHash = GENESIS_HASH;
  for (let i = 0; i < count; i++) {
    const row: Omit<AuditEventV1, 'hash'> = {
      id: fixtureUuid(0x4, i),
      seq: i + 1,
      ts: BASE_TIME + i * 15_000,
      actor: (['qor', 'you', 'system'] as const)[i % 3]!,
      type: EVENT_TYPES[i % EVENT_TYPES.length]!,
      deviceId: fixtureUuid(0x5, 0),
      taskId: fixtureUuid(0x1, i % 20),
      actionId: fixtureUuid(0x3, i),
      summary: text(`Filled in page ${i} of the application`, 140),
      data: { thumbnailRef: `user/agent/task/step-${i}-thumb.jpg`, fields: i % 7, host: 'careers.example-employer.com' },
      prevHash,
      deviceJournalHead: sha256Hex(`journal ${i}`),
    };
    const hash = sha256Hex(prevHash + jcs(row));
    rows.push({ ...row, hash });
    prevHash = hash;
  }
  return rows;
}

const FOLDERS: FolderView[] = [
  { id: 'documents', label: 'Documents', path: '~/Documents', exists: true },
  { id: 'desktop', label: 'Desktop', path: '~/Desktop', exists: true },
  { id: 'downloads', label: 'Downloads', path: '~/Downloads', exists: true },
  { id: 'onedrive', label: 'OneDrive', path: '', exists: false },
  { id: 'documents', label: text('Documents on the work drive', 80), path: 'D:\\Work\\' + text('Documents', 1000), exists: true },
  { id: 'desktop', label: 'Desktop (shared)', path: '/mnt/shared/Desktop', exists: false },
  { id: 'downloads', label: 'Downloads (old)', path: '/home/sam/old/Downloads', exists: true },
  { id: 'onedrive', label: 'OneDrive - Example Employer', path: '~/OneDrive - Example Employer', exists: true },
];

/** The maximal valid TrayState: 20 tasks, 20 pending confirmations, 50 activity rows, 8 folders. */
export function maximalTrayState(): TrayState {
  return {
    pairing: {
      stage: 'approved',
      userCode: 'BCDF-GHJK',
      verificationUrl: 'https://qor.example/devices/pair?code=BCDF-GHJK',
      expiresAt: BASE_TIME + 300_000,
    },
    device: {
      id: fixtureUuid(0x5, 0),
      kind: 'desktop',
      name: text("Sam's work laptop", 80),
      platform: 'linux',
      platformVersion: '6.12',
      appVersion: '1.1.5',
      status: 'active',
      online: true,
      lastSeenAt: BASE_TIME,
      lastIpCity: 'Leeds',
      skillsAdvertised: ['fs.find', 'fs.stage', 'task.workdir.create', 'task.workdir.list'],
      createdAt: BASE_TIME - 86_400_000,
    },
    relay: { state: 'reconnecting', since: BASE_TIME - 30_000 },
    paused: false,
    theme: 'system',
    qorOrigin: 'https://qor.example',
    tasks: Array.from({ length: 20 }, (_, i) => task(i)),
    pending: Array.from({ length: 20 }, (_, i) => pending(i)),
    activity: activity(50),
    appVersion: '1.1.5-beta.12+linux',
    settings: {
      roots: Array.from({ length: 32 }, (_, i) => (i === 0 ? '~/Documents' : `/srv/projects/${text(`root ${i}`, 200)}`)),
      wizardDone: true,
    },
    folders: FOLDERS,
    sandbox: { available: false, reason: 'not_in_this_version' },
    skillsAdvertised: Array.from({ length: 64 }, (_, i) => (i < 4 ? ['fs.find', 'fs.stage', 'task.workdir.create', 'task.workdir.list'][i]! : text(`skill.${i}`, 64))),
    identity: { store: 'keychain', ok: true },
    browser: { signingIn: false },
  };
}

/** A large form_submit preview (about 200 fields) for the hash benchmark. */
export function largePreview(): ConfirmationPreview {
  return richPreview('form_submit', 7, 200);
}

/** The committed JSON text of the fixture, as the fixture script writes it. */
export function maximalTrayStateJson(): string {
  return JSON.stringify(maximalTrayState(), null, 1) + '\n';
}

