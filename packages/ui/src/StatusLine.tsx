// A task's state in one line, with its step, device and cost beneath.
import type { TaskState } from '@qor/protocol';
import { copy } from './copy.ts';
import { Dot, type DotTone, cx, joinMeta } from './primitives.tsx';

/** The dot's tone: accent while the service acts or waits on a device, ok when done. */
export function statusTone(status: TaskState['status']): DotTone {
  switch (status) {
    case 'completed':
      return 'ok';
    case 'queued':
    case 'running':
    case 'waiting_device':
      return 'accent';
    default:
      return 'idle';
  }
}

/** The task's own line, or the kit's words when the planner left it empty. */
export function statusText(task: TaskState): string {
  if (task.statusLine !== '') return task.statusLine;
  return task.status === 'paused' && task.takeover ? copy.status.paused : copy.status.idle;
}

export interface StatusLineProps {
  task: TaskState;
  executing?: boolean;
  deviceName?: string | undefined;
  costGbp?: string | undefined;
  compact?: boolean;
  className?: string | undefined;
}

export function StatusLine({ task, executing = false, deviceName, costGbp, compact = false, className }: StatusLineProps) {
  const tone = statusTone(task.status);
  const sub = compact
    ? ''
    : joinMeta([
        task.maxSteps > 0 && copy.status.stepOf(task.currentStep, task.maxSteps),
        deviceName,
        costGbp !== undefined && copy.status.cost(costGbp),
      ]);
  return (
    <div class={cx('qor-status', className)} role="status" aria-live="polite" aria-atomic="true" data-status={task.status}>
      <div class="qor-status__line">
        <Dot tone={tone} pulse={executing && tone === 'accent'} />
        <span class="qor-status__text">{statusText(task)}</span>
        {executing && <span class="qor-sr-only">{copy.status.executing}</span>}
      </div>
      {sub !== '' && <div class="qor-meta qor-status__sub">{sub}</div>}
    </div>
  );
}
