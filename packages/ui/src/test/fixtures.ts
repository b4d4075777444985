// Valid records for the kit's tests and gallery. Every builder runs its result
// through the protocol validator, so a fixture can never drift into a shape
// that real documents cannot have.
import {
  type AuditEventV1,
  AuditEventV1 as AuditEventSchema,
  type ConfirmationPreview,
  type ConfirmationRequest,
  ConfirmationRequest as ConfirmationRequestSchema,
  type DeviceView,
  DeviceView as DeviceViewSchema,
  type TaskState,
  TaskState as TaskStateSchema,
  CONFIRM_PRIMARY_LABELS,
} from '@qor/protocol';
import * as v from 'valibot';

/** 14:00 on Tuesday 4 November 2025 in London (GMT, so UTC too). */
export const NOW = Date.UTC(2025, 10, 4, 14, 0, 0);
export const MIN = 60_000;

export const IDS = {
  confirmation: '3b241101-e2bb-4255-8caf-4136c566a962',
  task: '6fa459ea-ee8a-4ca4-894e-db77e160355e',
  device: '0f8fad5b-d9cb-469f-a165-70867728950e',
  otherDevice: '7c9e6679-7425-40de-944b-e07fc1f90ae7',
  document: '16fd2706-8baf-433b-82eb-8c7fada847da',
  workflow: '886313e1-3b8a-4372-9b90-0c9aee199e5d',
} as const;

const PRIMARY: Record<ConfirmationPreview['kind'], string> = {
  form_step: CONFIRM_PRIMARY_LABELS.step,
  form_submit: CONFIRM_PRIMARY_LABELS.submit,
  file_upload: CONFIRM_PRIMARY_LABELS.upload('cv-2025.pdf'),
  file_download: 'Download',
  message_send: 'Send message',
  code_run: CONFIRM_PRIMARY_LABELS.code,
  navigate_outside_scope: CONFIRM_PRIMARY_LABELS.navigate('jobs.example.org'),
  grant: CONFIRM_PRIMARY_LABELS.grantTask,
  delete: CONFIRM_PRIMARY_LABELS.delete(3),
  mark_applied: CONFIRM_PRIMARY_LABELS.markApplied,
  question: CONFIRM_PRIMARY_LABELS.answer,
  budget: CONFIRM_PRIMARY_LABELS.budgetContinue,
  workflow_patch: CONFIRM_PRIMARY_LABELS.patch,
  login: CONFIRM_PRIMARY_LABELS.step,
};

const target = { origin: 'https://careers.example.com', url: 'https://careers.example.com/apply/42', pageTitle: 'Apply' };

export const PREVIEWS = {
  form_step: {
    kind: 'form_step',
    target,
    fields: [
      { label: 'Full name', value: 'Ada Lovelace', masked: false, source: 'profile' },
      { label: 'Email', value: 'ada@example.com', masked: false, source: 'cv' },
    ],
    note: 'Page 1 of 3',
  },
  form_submit: {
    kind: 'form_submit',
    target,
    fields: [
      { label: 'Full name', value: 'Ada Lovelace', masked: false, source: 'profile' },
      { label: 'National Insurance number', value: '•••9', masked: true, source: 'ask' },
      { label: 'Why this role', value: 'I have built analytical engines for a decade.', masked: false, source: 'ai' },
    ],
    attachments: [
      { documentId: IDS.document, name: 'cv-2025.pdf', pages: 2, bytes: 114_688, sha256: 'abc', version: 2 },
    ],
    alsoMarkApplied: true,
    note: '',
  },
  file_upload: {
    kind: 'file_upload',
    target,
    attachment: { documentId: IDS.document, name: 'cv-2025.pdf', pages: 2, bytes: 114_688, sha256: '' },
    destination: 'Careers (careers.example.com)',
  },
  file_download: { kind: 'file_download', name: 'offer-letter.pdf', bytes: 52_000, destination: "this task's folder" },
  message_send: { kind: 'message_send', recipient: 'hiring@example.com', summary: 'A short note asking about the start date.' },
  code_run: {
    kind: 'code_run',
    runtime: 'python 3.12',
    entry: 'merge_pdfs.py',
    args: ['cv.pdf', 'cover.pdf'],
    sandbox: 'no network, task folder only',
    fsPolicy: 'Reads and writes only in this task\u2019s folder.',
    network: 'none',
  },
  navigate_outside_scope: {
    kind: 'navigate_outside_scope',
    from: 'https://careers.example.com/apply/42',
    to: 'https://jobs.example.org:8443/form',
    reason: 'The application form is hosted by the employer\u2019s recruiting partner.',
  },
  grant: { kind: 'grant', capability: 'browser.act', scope: { hosts: ['jobs.example.org'] }, why: 'To fill in the form.' },
  delete: { kind: 'delete', what: 'saved roles', count: 3 },
  mark_applied: { kind: 'mark_applied', company: 'Analytical Engines Ltd', title: 'Senior Engineer' },
  question: { kind: 'question', question: 'Which start date should qor give?', freeText: false },
  budget: { kind: 'budget', bucket: 'model', used: '£2.00', resetsAt: Date.UTC(2025, 10, 5, 0, 0, 0) },
  workflow_patch: {
    kind: 'workflow_patch',
    workflowId: IDS.workflow,
    stepIndex: 3,
    before: { selector: '#submit' },
    after: { selector: 'button[type=submit]' },
    reason: 'The site renamed its submit button.',
  },
  login: { kind: 'login', reason: 'login', site: 'Example Careers' },
} satisfies Record<ConfirmationPreview['kind'], Record<string, unknown>>;

export type Kind = keyof typeof PREVIEWS;

const TITLES: Record<Kind, [title: string, intent: string]> = {
  form_step: ['Fill in page 1 of the application?', 'qor will fill in these fields and go to the next page.'],
  form_submit: ['Send your application to Example Careers?', 'qor will send the form with your CV. You cannot take it back.'],
  file_upload: ['Upload your CV to Example Careers?', 'qor will attach cv-2025.pdf to the application form.'],
  file_download: ['Save the offer letter?', 'qor will save offer-letter.pdf in this task\u2019s folder.'],
  message_send: ['Send a message to the hiring team?', 'qor will send a short note from your account.'],
  code_run: ['Run a script to merge your PDFs?', 'qor will run merge_pdfs.py in a sandbox with no network.'],
  navigate_outside_scope: ['Open jobs.example.org?', 'The form continues on a site outside this task.'],
  grant: ['Allow qor to act on jobs.example.org?', 'qor needs to fill in the form on this site.'],
  delete: ['Delete 3 saved roles?', 'qor will delete them from your saved roles.'],
  mark_applied: ['Mark this role as applied?', 'qor will record the application in your list.'],
  question: ['When can you start?', 'The form asks for a start date.'],
  budget: ['Today\u2019s budget is spent', 'qor can go on tomorrow, or you can raise your budget.'],
  workflow_patch: ['Update the saved workflow?', 'qor will change step 4 of the workflow it follows on this site.'],
  login: ['Sign in to Example Careers', 'qor needs you to sign in yourself.'],
};

/** A valid request of the given kind, created at NOW and expiring ten minutes later. */
export function request(kind: Kind, over: Record<string, unknown> = {}): ConfirmationRequest {
  return v.parse(ConfirmationRequestSchema, {
    confirmationId: IDS.confirmation,
    taskId: IDS.task,
    class: kind === 'login' ? 'takeover' : 'confirm',
    kind,
    title: TITLES[kind][0],
    primaryLabel: PRIMARY[kind],
    secondaryLabel: 'Not now',
    intent: TITLES[kind][1],
    preview: PREVIEWS[kind],
    createdAt: NOW,
    expiresAt: NOW + 10 * MIN,
    ...(kind === 'question' ? { options: ['Next Monday', 'In a month'] } : {}),
    ...over,
  });
}

export function task(over: Partial<TaskState> = {}): TaskState {
  return v.parse(TaskStateSchema, {
    taskId: IDS.task,
    kind: 'apply',
    title: 'Apply to Example Careers',
    status: 'running',
    statusLine: 'Filling in the application form',
    currentStep: 7,
    maxSteps: 40,
    ...over,
  });
}

export function device(over: Partial<DeviceView> = {}): DeviceView {
  return v.parse(DeviceViewSchema, {
    id: IDS.device,
    kind: 'desktop',
    name: 'Ada\u2019s laptop',
    platform: 'windows',
    platformVersion: '11',
    appVersion: '1.1.5',
    status: 'active',
    online: true,
    lastSeenAt: NOW - 5 * MIN,
    lastIpCity: 'London',
    skillsAdvertised: [],
    createdAt: NOW - 30 * 24 * 60 * MIN,
    ...over,
  });
}

let uuidCounter = 0;
function nextUuid(): string {
  uuidCounter += 1;
  return `00000000-0000-4000-8000-${uuidCounter.toString(16).padStart(12, '0')}`;
}

export function event(seq: number, over: Partial<AuditEventV1> = {}): AuditEventV1 {
  return v.parse(AuditEventSchema, {
    id: nextUuid(),
    seq,
    ts: NOW - (100 - seq) * MIN,
    actor: 'qor',
    type: 'task.started',
    summary: `Event ${seq}`,
    prevHash: '0'.repeat(64),
    hash: 'a'.repeat(64),
    ...over,
  });
}
