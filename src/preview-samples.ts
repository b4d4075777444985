// Other moments of the preview document, chosen with "?sample=" when the
// pages are opened outside the host, so that every screen can be looked at
// (and checked) without vovi. Sample data only.
import { CONFIRM_PRIMARY_LABELS } from '@qor/protocol';
import { PREVIEW_IDS, previewState } from './preview-state.ts';
import type { DesktopTrayState } from './tray-state.ts';

const MIN = 60_000;
const SECOND_TASK = '9d4e2b17-3c5a-4e6f-8a71-2b3c4d5e6f70';
const GRANT = 'c5a1e7d3-9b2f-4d6e-8c40-1a2b3c4d5e6f';

export const PREVIEW_SAMPLES = ['paired', 'unpaired', 'removed', 'code', 'wizard', 'busy', 'question'] as const;
export type PreviewSample = (typeof PREVIEW_SAMPLES)[number];

export function isPreviewSample(name: string | null | undefined): name is PreviewSample {
  return (PREVIEW_SAMPLES as readonly (string | null | undefined)[]).includes(name);
}

/** The sample document for a moment of the app's life; the paired sheet by default. */
export function previewSample(name: PreviewSample = 'paired', now: number = Date.now()): DesktopTrayState {
  const s = previewState(now);
  const task = s.tasks[0]!;
  switch (name) {
    case 'paired':
      return s;
    case 'unpaired': {
      const { device: _device, ...rest } = s;
      return { ...rest, pairing: { stage: 'unpaired' }, relay: { state: 'stopped' }, tasks: [], pending: [], activity: [] };
    }
    case 'removed':
      return { ...s, pairing: { stage: 'removed' }, relay: { state: 'stopped' }, tasks: [], pending: [] };
    case 'code':
      return {
        ...s,
        pairing: { stage: 'code', userCode: 'BCDF-GHJK', verificationUrl: `${s.qorOrigin}/devices/pair?code=BCDF-GHJK`, expiresAt: now + 5 * MIN },
      };
    case 'wizard':
      return {
        ...s,
        tasks: [],
        pending: [],
        settings: { roots: [], wizardDone: false },
        folders: s.folders.map((f) => (f.id === 'onedrive' ? { ...f, path: '', exists: false } : f)),
      };
    case 'busy':
      // Two tasks, one taken over, the link gone for a while and a permission asked for.
      return {
        ...s,
        paused: true,
        relay: { state: 'unreachable', since: now - 3 * MIN },
        tasks: [
          { ...task, executing: true, task: { ...task.task, status: 'running', statusLine: 'Looking through Documents' } },
          {
            executing: false,
            paused: true,
            task: { ...task.task, taskId: SECOND_TASK, title: 'Sort my receipts', status: 'paused', statusLine: 'You have the browser', currentStep: 2, maxSteps: 5 },
          },
        ],
        pending: [
          {
            request: {
              confirmationId: GRANT,
              taskId: PREVIEW_IDS.task,
              class: 'confirm',
              kind: 'grant',
              title: 'Allow qor to search your folders?',
              primaryLabel: CONFIRM_PRIMARY_LABELS.grantTask,
              secondaryLabel: 'Not now',
              intent: 'qor needs to look for your receipts.',
              preview: { kind: 'grant', capability: 'fs.find', scope: { roots: ['~/Documents', '~/Downloads'] }, why: 'To find the receipts you asked for.' },
              createdAt: now - MIN,
              expiresAt: now + 9 * MIN,
            },
            status: 'pending',
          },
        ],
      };
    case 'question':
      return {
        ...s,
        pending: [
          {
            request: {
              ...s.pending[0]!.request,
              kind: 'question',
              title: 'Which CV should qor send?',
              primaryLabel: CONFIRM_PRIMARY_LABELS.answer,
              intent: 'Two files look like your CV.',
              preview: { kind: 'question', question: 'Which file is your latest CV?', freeText: false },
              options: ['cv-2025.pdf', 'cv-2024-final.pdf'],
            },
            status: 'pending',
          },
        ],
      };
  }
}
