import { Button, DeviceCard } from '@qor/ui';
import type { ComponentChildren } from 'preact';
import { useId, useMemo, useState } from 'preact/hooks';
import { copy, desktopCopy } from '../copy.ts';
import { type FolderId, type FolderView, type SettingsView, initialChoice, rootsFor } from '../tray-state.ts';
import { FolderPicker } from './FolderPicker.tsx';
import { identityLines, scriptsLines } from './settings-lines.ts';
import type { ScreenProps, Send } from './types.ts';
import { busyMarks, useCommand } from './use-command.ts';

const sameSet = <T,>(a: ReadonlySet<T>, b: ReadonlySet<T>): boolean => a.size === b.size && [...a].every((x) => b.has(x));

/**
 * The saved choice follows the documents; the user's choice does not. "Folders
 * saved." shows only once a document carries the roots that were sent, so a
 * save that failed never reads as done.
 */
function FolderBlock({ folders, settings, send }: { folders: readonly FolderView[]; settings: SettingsView; send: Send }) {
  const saved = useMemo(() => initialChoice(folders, settings), [folders, settings]);
  const [chosen, setChosen] = useState<Set<FolderId>>(() => new Set(saved));
  const [justSaved, setJustSaved] = useState(false);
  const save = useCommand(send);
  const dirty = !sameSet(chosen, saved);
  return (
    <div class="desk-setting">
      <FolderPicker
        folders={folders}
        chosen={chosen}
        onChange={(next) => {
          setChosen(next);
          setJustSaved(false);
          save.clearFailed();
        }}
      />
      <p class="qor-meta">{chosen.size === 0 ? desktopCopy.folders.none : desktopCopy.folders.namesOnly}</p>
      <div class="desk-row">
        <p class="qor-meta" role="status">
          {save.failed ? desktopCopy.folders.saveFailed : justSaved && !dirty ? desktopCopy.folders.saved : ''}
        </p>
        <Button
          size="sm"
          disabled={!dirty}
          {...busyMarks(save.busy)}
          onClick={async () => {
            if (await save.run({ cmd: 'settings_set', roots: rootsFor(folders, chosen, settings.roots) })) setJustSaved(true);
          }}
        >
          {desktopCopy.folders.save}
        </Button>
      </div>
    </div>
  );
}

function Block({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="desk-setting">
      <h2 class="qor-meta desk-setting__label">{label}</h2>
      {children}
    </div>
  );
}

/** What lives on this computer; everything the service manages is a hand-off to it. */
export function Settings({ state, send, now, platform, notices = [] }: ScreenProps) {
  const id = useId();
  const { device, identity } = state;
  const scripts = scriptsLines();
  const key = identity && identityLines(identity, platform ?? device?.platform, !notices.includes('keyring'));
  return (
    <section class="desk-section" data-screen="settings" aria-labelledby={`${id}-title`}>
      <h1 id={`${id}-title`} class="qor-title">
        {desktopCopy.settings.title}
      </h1>
      {device && <DeviceCard device={device} online={state.relay.state === 'ready'} framed now={now} />}
      {state.folders.length > 0 && <FolderBlock folders={state.folders} settings={state.settings} send={send} />}
      <Block label={scripts.label}>
        <p class="qor-body">{scripts.line}</p>
      </Block>
      {key && (
        <Block label={desktopCopy.identity.title}>
          <p class="qor-body">{key.line}</p>
          {key.detail && <p class="qor-meta">{key.detail}</p>}
        </Block>
      )}
      <Block label={desktopCopy.settings.version}>
        <p class="qor-body">{copy.devices.version(state.appVersion)}</p>
      </Block>
      <div class="desk-row">
        <span class="qor-body">{copy.devices.themeFollows}</span>
        <Button variant="ghost" size="sm" onClick={() => void send({ cmd: 'open_qor', path: '/profile' })}>
          {copy.devices.change}
        </Button>
      </div>
      <div class="desk-row">
        <Button onClick={() => void send({ cmd: 'open_qor', path: '/devices' })}>{copy.devices.manage}</Button>
      </div>
      <p class="qor-meta">{desktopCopy.settings.quitHint}</p>
    </section>
  );
}
