// Stand-ins for the screens that are still to come: each shows that the
// state arrives and renders with the kit, nothing more. Replace one by one.
import { ActivityList, Button, StatusLine } from '@qor/ui';
import type { BridgeCommand } from '../bridge.ts';
import { copy, desktopCopy } from '../copy.ts';
import { type DesktopTrayState, currentPending, initialChoice, rootsFor } from '../tray-state.ts';
import type { SendOutcome } from '../useTray.ts';

interface ScreenProps {
  state: DesktopTrayState;
  send: (command: BridgeCommand) => Promise<SendOutcome>;
}

export function TraySheetPlaceholder({ state }: ScreenProps) {
  const waiting = currentPending(state.pending);
  return (
    <section class="desk-screen" data-screen="sheet" aria-label={desktopCopy.nav.tasks}>
      {state.tasks.length === 0 ? (
        <p>{desktopCopy.noTask}</p>
      ) : (
        state.tasks.map((e) => (
          <article key={e.task.taskId} class="desk-task">
            <h2>{e.task.title}</h2>
            <StatusLine task={e.task} executing={e.executing} />
          </article>
        ))
      )}
      {waiting && <p data-pending={waiting.request.confirmationId}>{waiting.request.title}</p>}
    </section>
  );
}

export function ActivityPlaceholder({ state }: ScreenProps) {
  return (
    <section class="desk-screen" data-screen="activity" aria-label={desktopCopy.nav.activity}>
      <ActivityList events={state.activity} />
    </section>
  );
}

export function SettingsPlaceholder({ state }: ScreenProps) {
  return (
    <section class="desk-screen" data-screen="settings">
      <h1>{desktopCopy.settings.title}</h1>
      <p>
        {desktopCopy.settings.version} {state.appVersion}
      </p>
      <ul>
        {state.settings.roots.map((r) => (
          <li key={r}>{r}</li>
        ))}
      </ul>
      <p>{desktopCopy.settings.quitHint}</p>
    </section>
  );
}

export function WizardPlaceholder({ state, send, onFinish }: ScreenProps & { onFinish: () => void }) {
  const finish = () => {
    const roots = rootsFor(state.folders, initialChoice(state.folders, state.settings), state.settings.roots);
    void send({ cmd: 'settings_set', roots, wizardDone: true }).then(onFinish);
  };
  return (
    <section class="desk-screen" data-screen="wizard">
      <h1>{desktopCopy.wizard.title}</h1>
      <p>{desktopCopy.wizard.foldersBody}</p>
      <ul>
        {state.folders.map((f) => (
          <li key={f.id}>
            {f.label} · {f.exists ? desktopCopy.folders.found : desktopCopy.folders.missing}
          </li>
        ))}
      </ul>
      <Button variant="primary" onClick={finish}>
        {desktopCopy.wizard.next}
      </Button>
    </section>
  );
}

export function BrowserBarPlaceholder({ signingIn }: { signingIn: boolean }) {
  return (
    <div class="bbar" data-screen="browserbar" data-signing-in={signingIn ? 'true' : 'false'}>
      <span>{copy.product.name}</span>
    </div>
  );
}
