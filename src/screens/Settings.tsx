import { Button, DeviceCard } from '@qor/ui';
import type { ComponentChildren } from 'preact';
import { useEffect, useId, useMemo, useState } from 'preact/hooks';
import * as v from 'valibot';
import { copy, desktopCopy } from '../copy.ts';
import { type FolderId, type FolderView, type SettingsView, initialChoice, rootsFor } from '../tray-state.ts';
import { FolderPicker } from './FolderPicker.tsx';
import { identityLines, scriptsLines } from './settings-lines.ts';
import type { ScreenProps, Send } from './types.ts';
import { busyMarks, useCommand } from './use-command.ts';
import { outcomeOf } from './types.ts';

const SignInReply = v.object({ on: v.boolean() });

/**
 * Start at sign-in as the system has it: read each time Settings is shown
 * (the user may have removed the entry by hand), changed at once by a
 * click. A change that fails leaves the switch as it was and says so. Where
 * the host cannot tell, the switch is not offered.
 */
function SignInBlock({ send }: { send: Send }) {
  const id = useId();
  const [on, setOn] = useState<boolean | undefined>(undefined);
  const change = useCommand(send);
  useEffect(() => {
    let live = true;
    const read = async () => {
      if (document.visibilityState === 'hidden') return;
      const outcome = await outcomeOf(send, { cmd: 'sign_in_start_get' });
      const reply = outcome.ok ? v.safeParse(SignInReply, outcome.reply) : undefined;
      if (live) setOn(reply?.success ? reply.output.on : undefined);
    };
    void read();
    document.addEventListener('visibilitychange', read);
    return () => {
      live = false;
      document.removeEventListener('visibilitychange', read);
    };
  }, [send]);
  if (on === undefined) return null;
  return (
    <div class="desk-setting">
      <div class="desk-row">
        <label class="qor-body" for={`${id}-switch`}>
          {desktopCopy.settings.startAtSignIn}
        </label>
        <input
          id={`${id}-switch`}
          class="desk-switch"
          type="checkbox"
          role="switch"
          checked={on}
          {...busyMarks(change.busy)}
          onClick={async (e) => {
            // The switch shows what the system has, not the click.
            e.preventDefault();
            const wanted = !on;
            if (await change.run({ cmd: 'sign_in_start_set', on: wanted })) setOn(wanted);
          }}
        />
      </div>
      <p class="qor-meta" role="status">
        {change.failed ? desktopCopy.settings.startAtSignInFailed : ''}
      </p>
    </div>
  );
}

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
      <SignInBlock send={send} />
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
