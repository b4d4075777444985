// The browser bar's three concerns: the panel's address, the workspace the
// service's page shows, and the one note. Each poller stops with the page and
// ignores replies that arrive after that.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { BridgeCommand } from '../bridge.ts';
import type { SendOutcome } from '../useTray.ts';

export const ADDRESS_POLL_MS = 800;
export const WORKSPACE_POLL_MS = 1500;
export const NOTE_MS = 6000;

export type Call = (command: BridgeCommand) => Promise<SendOutcome>;

/**
 * Runs `poll` every `ms` while the page can be seen, and at once when it
 * comes back into view: a bar hidden with its panel asks the host nothing.
 * Gives the function that stops it.
 */
export function pollWhileVisible(poll: () => void, ms: number): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const follow = () => {
    clearInterval(timer);
    timer = undefined;
    if (document.visibilityState === 'hidden') return;
    poll();
    timer = setInterval(poll, ms);
  };
  document.addEventListener('visibilitychange', follow);
  if (document.visibilityState !== 'hidden') timer = setInterval(poll, ms);
  return () => {
    document.removeEventListener('visibilitychange', follow);
    clearInterval(timer);
  };
}

const rec = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

export interface Workspace {
  id: string;
  name: string;
  kind: string;
}

/** Asks for the workspace only when the project on screen changes, or again after a failure. */
export function useWorkspace(call: Call): Workspace | undefined {
  const [workspace, setWorkspace] = useState<Workspace | undefined>(undefined);
  useEffect(() => {
    let live = true;
    // undefined: not known, so the next answer is always looked up; null: no project on screen.
    let seen: string | null | undefined;
    const lost = () => {
      seen = undefined;
      setWorkspace(undefined);
    };
    const poll = async () => {
      const project = await call({ cmd: 'panel_project' });
      if (!live) return;
      if (!project.ok) return lost();
      const raw = rec(project.reply)['projectId'];
      const id = typeof raw === 'string' ? raw : null;
      if (id === seen) return;
      seen = id;
      if (id === null) return setWorkspace(undefined);
      const reply = await call({ cmd: 'panel_workspace', projectId: id });
      if (!live || seen !== id) return;
      if (!reply.ok) return lost();
      const w = rec(reply.reply);
      setWorkspace(
        typeof w['kind'] === 'string'
          ? { id: typeof w['id'] === 'string' ? w['id'] : id, name: typeof w['name'] === 'string' ? w['name'] : '', kind: w['kind'] }
          : undefined,
      );
    };
    void poll();
    const stop = pollWhileVisible(() => void poll(), WORKSPACE_POLL_MS);
    return () => {
      live = false;
      stop();
    };
  }, [call]);
  return workspace;
}

/** The address field: follows the panel, except while the user is typing in it. */
export function usePanelAddress(call: Call) {
  const [address, setAddress] = useState('');
  const [editing, setEditingState] = useState(false);
  const editingNow = useRef(false);
  const live = useRef(true);
  const poll = useCallback(async () => {
    const r = await call({ cmd: 'panel_url' });
    // A failure is ignored: the panel may still be starting.
    if (!live.current || editingNow.current || !r.ok) return;
    const url = rec(r.reply)['url'];
    if (typeof url === 'string') setAddress(url === 'about:blank' ? '' : url);
  }, [call]);
  useEffect(() => {
    live.current = true;
    void poll();
    return () => {
      live.current = false;
    };
  }, [poll]);
  // Restarts whenever editing starts or stops.
  useEffect(() => pollWhileVisible(() => void poll(), ADDRESS_POLL_MS), [poll, editing]);
  const setEditing = useCallback((on: boolean) => {
    editingNow.current = on;
    setEditingState(on);
  }, []);
  return { address, setAddress, editing, setEditing };
}

export type Note = { kind: 'ok' | 'error' | 'busy'; text: string };

/** One status line; ok and error notes go after a while, a busy note stays until replaced. */
export function useNote(): [Note | undefined, (note: Note | undefined) => void] {
  const [note, setNoteState] = useState<Note | undefined>(undefined);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const setNote = useCallback((next: Note | undefined) => {
    clearTimeout(timer.current);
    setNoteState(next);
    if (next && next.kind !== 'busy') timer.current = setTimeout(() => setNoteState(undefined), NOTE_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [note, setNote];
}
