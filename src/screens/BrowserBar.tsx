import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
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
  const out = useRef(false);
  const live = useRef(true);
  const status = useRef<HTMLSpanElement>(null);
  // The action that was pressed gives way to its note: the note takes the
  // focus, and gives it to the actions again when it goes.
  const noteTakesFocus = useRef(false);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  useLayoutEffect(() => {
    const here = status.current;
    if (!here) return;
    if (note && noteTakesFocus.current) here.focus();
    noteTakesFocus.current = false;
    if (!note && document.activeElement === here) {
      const bar = here.parentElement;
      (bar?.querySelector<HTMLElement>('.bbar__btn:not([disabled])') ?? bar?.querySelector<HTMLElement>('input'))?.focus();
    }
  }, [note]);

  const run = async (action: PageAction) => {
    if (out.current) return;
    out.current = true;
    const ws = workspace;
    noteTakesFocus.current = document.activeElement instanceof HTMLElement && document.activeElement.classList.contains('bbar__btn');
    setBusy(true);
    setNote(action === 'signin_done' ? undefined : { kind: 'busy', text: BUSY_NOTES[action] });
    const res = await call({ cmd: 'panel_action', action, ...(IN_WORKSPACE.has(action) && ws ? { projectId: ws.id } : {}) });
    out.current = false;
    if (!live.current) return;
    if (res.ok) {
      const text = actionNote(action, res.reply, ws?.name || undefined);
      setNote(text === undefined ? undefined : { kind: 'ok', text });
    } else setNote({ kind: 'error', text: failureText(res.message) });
    setBusy(false);
  };
  // Moving the panel: a button's failure is not worth a note, the panel shows where it is.
  const nav = (action: 'back' | 'forward' | 'reload' | 'close') => void call({ cmd: 'panel_nav', action });

  // One live region for both modes, kept in the page: screen readers skip a
  // status that arrives with its text already inside it.
  const statusLine = (
    <span ref={status} class="bbar__status" role="status" tabIndex={-1}>
      {signingIn && !note && <span class="bbar__notice">{bbarText.signingIn}</span>}
      {note && <span class={`bbar__note bbar__note--${note.kind}`}>{note.text}</span>}
    </span>
  );

  return (
    <div class={signingIn ? 'bbar bbar--signin' : 'bbar'} data-screen="browserbar">
      {!signingIn && <Icon label={bbarText.back} glyph="‹" onClick={() => nav('back')} />}
      {!signingIn && <Icon label={bbarText.forward} glyph="›" onClick={() => nav('forward')} />}
      {!signingIn && <Icon label={bbarText.reload} glyph="↻" onClick={() => nav('reload')} />}
      {!signingIn && (
        <form
          class="bbar__address"
          onSubmit={(e) => {
            e.preventDefault();
            setEditing(false);
            void call({ cmd: 'panel_nav', action: 'go', url: address }).then((res) => {
              if (!res.ok && live.current) setNote({ kind: 'error', text: failureText(res.message) });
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
      )}
      {statusLine}
      {signingIn ? (
        // Marked rather than disabled while out, so it keeps the keyboard focus.
        <button
          type="button"
          class="bbar__btn bbar__btn--primary"
          aria-disabled={busy ? 'true' : undefined}
          aria-busy={busy ? 'true' : undefined}
          onClick={() => void run('signin_done')}
        >
          {bbarText.signedIn}
        </button>
      ) : (
        !note && <Actions workspace={workspace} disabled={busy || address === ''} run={(a) => void run(a)} />
      )}
      {!signingIn && <Icon label={bbarText.close} glyph="×" onClick={() => nav('close')} />}
    </div>
  );
}
