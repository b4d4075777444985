import { useEffect, useRef, useState } from 'preact/hooks';
import type { BridgeCommand } from '../bridge.ts';
import { type Send, outcomeOf } from './types.ts';

/**
 * One command at a time from one control: a second click while the first is
 * out does nothing, so a double click never sends two answers. `run` gives
 * whether the command came out ok; a control that is gone by then ignores it.
 */
export function useCommand(send: Send) {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const out = useRef(false);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const run = async (command: BridgeCommand): Promise<boolean> => {
    if (out.current) return false;
    out.current = true;
    setBusy(true);
    setFailed(false);
    const outcome = await outcomeOf(send, command);
    out.current = false;
    if (shown.current) {
      setBusy(false);
      setFailed(!outcome.ok);
    }
    return outcome.ok && shown.current;
  };
  return { busy, failed, run, clearFailed: () => setFailed(false) };
}

/** A control that is busy keeps its focus: it is marked, not disabled. */
export const busyMarks = (busy: boolean) => (busy ? { 'aria-busy': 'true', 'aria-disabled': 'true' } as const : {});
