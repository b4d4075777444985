// For the host's benchmark of a state document's trip from vovi to the
// screen: when (and only when) the host has put an array under this global,
// every rendered document adds the wall-clock moment its render was committed
// and its `appVersion`, which the benchmark varies to tell documents apart.
// Without the array nothing is recorded.
import { useLayoutEffect } from 'preact/hooks';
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
