import { Button } from '@qor/ui';
import { useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { copy, desktopCopy } from '../copy.ts';
import { type FolderId, type FolderView, type SettingsView, initialChoice, rootsFor } from '../tray-state.ts';
import { FolderPicker, chosenLabels } from './FolderPicker.tsx';
import type { Send } from './types.ts';
import { busyMarks, useCommand } from './use-command.ts';

export const WIZARD_STEPS = 2;

export interface PermissionWizardProps {
  folders: readonly FolderView[];
  settings: SettingsView;
  send: Send;
  onFinish: () => void;
}

/**
 * The first run after pairing: which folders qor may search, then done.
 * vovi intersects the saved roots with the service's grant, so a folder left
 * out here is never searched whatever the service asks.
 */
export function PermissionWizard({ folders, settings, send, onFinish }: PermissionWizardProps) {
  const id = useId();
  const [step, setStep] = useState<1 | 2>(1);
  // The first ticks follow the documents until the user touches a box: the
  // wizard can appear before vovi has listed the folders. After that a later
  // document must not undo what the user ticked.
  const [touched, setTouched] = useState<Set<FolderId> | undefined>(undefined);
  const chosen = touched ?? initialChoice(folders, settings);
  const labels = chosenLabels(folders, chosen);
  const save = useCommand(send);
  // Continue goes away with step 1; focus moves to what step 2 says instead of being lost.
  const doneTitle = useRef<HTMLHeadingElement>(null);
  useLayoutEffect(() => {
    if (step === 2) doneTitle.current?.focus();
  }, [step]);
  return (
    <section class="desk-section desk-wizard" data-screen="wizard" aria-labelledby={`${id}-title`}>
      <p class="qor-eyebrow">{copy.status.stepOf(step, WIZARD_STEPS)}</p>
      <h1 id={`${id}-title`} class="qor-title">
        {desktopCopy.wizard.title}
      </h1>
      {step === 1 ? (
        <>
          <p class="qor-body">{desktopCopy.wizard.foldersBody}</p>
          <h2 class="qor-title desk-wizard__question" aria-live="polite">
            {labels !== '' ? copy.grant.titleFiles(labels) : desktopCopy.folders.none}
          </h2>
          <FolderPicker folders={folders} chosen={chosen} onChange={setTouched} />
          <p class="qor-meta">{desktopCopy.folders.namesOnly}</p>
          {save.failed && (
            <p class="qor-meta" role="alert">
              {desktopCopy.folders.saveFailed}
            </p>
          )}
          <div class="desk-row desk-row--end">
            <Button
              variant="primary"
              {...busyMarks(save.busy)}
              onClick={async () => {
                // Saying qor is ready after a save that failed would be false.
                if (await save.run({ cmd: 'settings_set', roots: rootsFor(folders, chosen, settings.roots) })) setStep(2);
              }}
            >
              {desktopCopy.wizard.next}
            </Button>
          </div>
        </>
      ) : (
        <>
          <h2 ref={doneTitle} tabIndex={-1} class="qor-title desk-wizard__question">
            {desktopCopy.wizard.doneTitle}
          </h2>
          <p class="qor-body">{desktopCopy.wizard.doneBody}</p>
          {save.failed && (
            <p class="qor-meta" role="alert">
              {desktopCopy.wizard.doneFailed}
            </p>
          )}
          <div class="desk-row desk-row--end">
            <Button
              variant="primary"
              {...busyMarks(save.busy)}
              onClick={async () => {
                if (await save.run({ cmd: 'settings_set', wizardDone: true })) onFinish();
              }}
            >
              {desktopCopy.wizard.done}
            </Button>
          </div>
        </>
      )}
    </section>
  );
}
