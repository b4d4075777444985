import { Button, StatusLine } from '@qor/ui';
import { useEffect, useRef, useState } from 'preact/hooks';
import { copy, desktopCopy } from '../copy.ts';
import { type TaskEntry, canStop, controlFor, isTaskPaused } from '../tray-state.ts';
import { type Send, outcomeOf } from './types.ts';
import { busyMarks, useCommand } from './use-command.ts';

type ControlCommand = 'task_pause' | 'task_resume' | 'task_stop';

/**
 * One call at a time per task: while Take over, Hand back or Stop is out the
 * row's controls wait, and a failed call leaves a line until the next try.
 */
function useTaskControl(taskId: string, send: Send) {
  const [busy, setBusy] = useState<ControlCommand | undefined>(undefined);
  const [failed, setFailed] = useState(false);
  const out = useRef(false);
  const shown = useRef(true);
  useEffect(
    () => () => {
      shown.current = false;
    },
    [],
  );
  const run = async (cmd: ControlCommand) => {
    if (out.current) return;
    out.current = true;
    setBusy(cmd);
    setFailed(false);
    const outcome = await outcomeOf(send, { cmd, taskId });
    out.current = false;
    // The task may have ended meanwhile; its row is gone and the outcome with it.
    if (!shown.current) return;
    setBusy(undefined);
    setFailed(!outcome.ok);
  };
  return { busy, failed, run };
}

export interface TaskRowProps {
  entry: TaskEntry;
  send: Send;
  deviceName?: string | undefined;
  canOpenFolder: boolean;
}

export function TaskRow({ entry, send, deviceName, canOpenFolder }: TaskRowProps) {
  const { taskId, title } = entry.task;
  const { busy, failed, run } = useTaskControl(taskId, send);
  const folder = useCommand(send);
  const control = controlFor(entry);
  const named = (action: string) => desktopCopy.control.forTask(action, title);
  // Marked, not disabled, while a call is out: a disabled button drops the keyboard focus.
  const held = (cmd: ControlCommand) => ({
    ...(busy !== undefined ? { 'aria-disabled': 'true' as const } : {}),
    ...(busy === cmd ? { 'aria-busy': 'true' as const } : {}),
  });
  return (
    <article class="desk-task" data-task={taskId} aria-label={title}>
      <StatusLine task={entry.task} executing={entry.executing} deviceName={deviceName} />
      <div class="desk-task__actions">
        {control && (
          <Button size="sm" aria-label={named(desktopCopy.control[control.label])} {...held(control.command)} onClick={() => void run(control.command)}>
            {desktopCopy.control[control.label]}
          </Button>
        )}
        {canStop(entry) && (
          <Button size="sm" aria-label={named(copy.stop)} {...held('task_stop')} onClick={() => void run('task_stop')}>
            {copy.stop}
          </Button>
        )}
        {canOpenFolder && (
          <Button
            variant="ghost"
            size="sm"
            className="desk-task__folder"
            aria-label={named(copy.devices.openFolder)}
            {...busyMarks(folder.busy)}
            onClick={() => void folder.run({ cmd: 'open_task_folder', taskId })}
          >
            {copy.devices.openFolder}
          </Button>
        )}
      </div>
      {failed && (
        <p class="qor-meta" role="alert">
          {desktopCopy.control.failed}
        </p>
      )}
      {folder.failed && (
        <p class="qor-meta" role="alert">
          {desktopCopy.control.folderFailed}
        </p>
      )}
      {control && isTaskPaused(entry) && <p class="qor-meta">{desktopCopy.control.takenOver}</p>}
    </article>
  );
}
