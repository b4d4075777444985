import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { BridgeCommand } from '../bridge.ts';
import { type Call, type Workspace, useNote, usePanelAddress, useWorkspace } from './browser-bar-hooks.ts';
import { BUSY_NOTES, type PageAction, actionNote, bbarText, failureText } from './browser-bar-text.ts';
import { type Send, outcomeOf } from './types.ts';

export interface BrowserBarProps {
  send: Send;
  /** The person is signing in to a site and qor has let go of the browser. */
  signingIn: boolean;
}

// The ask, add and trip actions act in the workspace on screen.
const IN_WORKSPACE: ReadonlySet<PageAction> = new Set(['ask', 'material', 'trip']);

function Icon({ label, glyph, onClick }: { label: string; glyph: string; onClick: () => void }) {
  return (
    <button type="button" class="bbar__icon" aria-label={label} title={label} onClick={onClick}>
      <span aria-hidden="true">{glyph}</span>
    </button>
  );
}

function ActionButton(props: { primary?: boolean; tip?: string; disabled: boolean; onClick: () => void; children: ComponentChildren }) {
  return (
    <button
      type="button"
      class={props.primary ? 'bbar__btn bbar__btn--primary' : 'bbar__btn'}
      title={props.tip}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

/** The buttons the workspace on screen calls for; "Ask qor" is always there. */
function Actions({ workspace, disabled, run }: { workspace: Workspace | undefined; disabled: boolean; run: (a: PageAction) => void }) {
  const kind = workspace?.kind;
  return (
    <>
      <ActionButton
        tip={workspace ? bbarText.askIn(workspace.name) : bbarText.askInQor}
        disabled={disabled}
        onClick={() => run('ask')}
      >
        {bbarText.ask}
      </ActionButton>
      {kind === 'job_search' && (
        <>
          <ActionButton disabled={disabled} onClick={() => run('save')}>
            {bbarText.saveJob}
          </ActionButton>
          <ActionButton primary disabled={disabled} onClick={() => run('apply')}>
            {bbarText.apply}
          </ActionButton>
        </>
      )}
      {kind === 'travel' && (
        <ActionButton primary tip={bbarText.tripTip} disabled={disabled} onClick={() => run('trip')}>
          {bbarText.trip}
        </ActionButton>
      )}
      {kind === 'study' && (
        <ActionButton primary tip={bbarText.materialTip} disabled={disabled} onClick={() => run('material')}>
          {bbarText.material}
        </ActionButton>
      )}
      {kind === 'documents' && (
        <ActionButton primary tip={bbarText.documentTip} disabled={disabled} onClick={() => run('material')}>
          {bbarText.document}
        </ActionButton>
      )}
    </>
  );
}

/** The toolbar above the in-app browser panel. It needs no state document to work. */
export function BrowserBar({ send, signingIn }: BrowserBarProps) {
  const call: Call = useCallback((command: BridgeCommand) => outcomeOf(send, command), [send]);
  const workspace = useWorkspace(call);
  const { address, setAddress, setEditing } = usePanelAddress(call);
  const [note, setNote] = useNote();
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const run = async (action: PageAction) => {
    const ws = workspace;
    setBusy(true);
    setNote(action === 'signin_done' ? undefined : { kind: 'busy', text: BUSY_NOTES[action] });
    const out = await call({ cmd: 'panel_action', action, ...(IN_WORKSPACE.has(action) && ws ? { projectId: ws.id } : {}) });
    if (!live.current) return;
    if (out.ok) {
      const text = actionNote(action, out.reply, ws?.name || undefined);
      setNote(text === undefined ? undefined : { kind: 'ok', text });
    } else setNote({ kind: 'error', text: failureText(out.message) });
    setBusy(false);
  };
  // Moving the panel: a button's failure is not worth a note, the panel shows where it is.
  const nav = (action: 'back' | 'forward' | 'reload' | 'close') => void call({ cmd: 'panel_nav', action });

  if (signingIn)
    return (
      <div class="bbar bbar--signin" role="status" data-screen="browserbar">
        <span class="bbar__notice">{bbarText.signingIn}</span>
        <ActionButton primary disabled={busy} onClick={() => void run('signin_done')}>
          {bbarText.signedIn}
        </ActionButton>
      </div>
    );

  return (
    <div class="bbar" data-screen="browserbar">
      <Icon label={bbarText.back} glyph="‹" onClick={() => nav('back')} />
      <Icon label={bbarText.forward} glyph="›" onClick={() => nav('forward')} />
      <Icon label={bbarText.reload} glyph="↻" onClick={() => nav('reload')} />
      <form
        class="bbar__address"
        onSubmit={(e) => {
          e.preventDefault();
          setEditing(false);
          void call({ cmd: 'panel_nav', action: 'go', url: address }).then((out) => {
            if (!out.ok && live.current) setNote({ kind: 'error', text: failureText(out.message) });
          });
        }}
      >
        <input
          type="text"
          aria-label={bbarText.address}
          placeholder={bbarText.placeholder}
          spellcheck={false}
          value={address}
          onFocus={(e) => {
            setEditing(true);
            e.currentTarget.select();
          }}
          onBlur={() => setEditing(false)}
          onInput={(e) => setAddress(e.currentTarget.value)}
        />
      </form>
      {note ? (
        <span class={`bbar__note bbar__note--${note.kind}`} role="status">
          {note.text}
        </span>
      ) : (
        <Actions workspace={workspace} disabled={busy || address === ''} run={(a) => void run(a)} />
      )}
      <Icon label={bbarText.close} glyph="×" onClick={() => nav('close')} />
    </div>
  );
}
