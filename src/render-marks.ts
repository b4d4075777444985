// For the host's benchmark of a state document's trip from vovi to the
// screen: when (and only when) the host has put an array under this global,
// every rendered document adds the wall-clock moment its render was committed
// and its `appVersion`, which the benchmark varies to tell documents apart.
// Without the array nothing is recorded.
import { useEffect, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import type { DesktopTrayState } from './tray-state.ts';

export const RENDER_MARKS_GLOBAL = '__QOR_RENDER_MARKS__';

export interface RenderMark {
  at: number;
  tag: string;
}

export function useRenderMarks(state: DesktopTrayState | undefined): void {
  useLayoutEffect(() => {
    const marks = (globalThis as Record<string, unknown>)[RENDER_MARKS_GLOBAL];
    if (!state || !Array.isArray(marks)) return;
    (marks as RenderMark[]).push({ at: performance.timeOrigin + performance.now(), tag: state.appVersion });
  }, [state]);
}

/**
 * The User Timing mark the page sets once it has painted the current
 * document after being shown (first load, or shown again after hiding): the
 * host's benchmark times a click on the tray to it. One at a time.
 */
export const PAINTED_MARK = 'qor:painted';

export function usePaintedMark(state: DesktopTrayState | undefined): void {
  const pending = useRef(true);
  // Its own render on being shown: the bridge hands a held document on
  // before this listener runs, so that render has the current document.
  const [shown, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const follow = () => {
      if (document.visibilityState === 'hidden') return;
      pending.current = true;
      bump(0);
    };
    document.addEventListener('visibilitychange', follow);
    return () => document.removeEventListener('visibilitychange', follow);
  }, []);
  useLayoutEffect(() => {
    if (!state || !pending.current || document.visibilityState === 'hidden') return;
    pending.current = false;
    // The frame's callbacks run before it is painted; a task queued from
    // there runs after.
    requestAnimationFrame(() =>
      setTimeout(() => {
        performance.clearMarks(PAINTED_MARK);
        performance.mark(PAINTED_MARK);
      }, 0),
    );
  }, [state, shown]);
}
