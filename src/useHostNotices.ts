import { useEffect, useState } from 'preact/hooks';
import type { Bridge, HostNotice } from './bridge.ts';

/**
 * How long vovi must stay down before the sheet says so: a restart that
 * works (a health check's, or vovi asking for one) is over well within it.
 */
export const VOVI_DOWN_GRACE_MS = 3000;

/** The host's notices the sheet shows now. */
export function useHostNotices(bridge: Bridge): HostNotice[] {
  const [notices, setNotices] = useState<HostNotice[]>([]);
  const [voviLate, setVoviLate] = useState(false);
  const voviDown = notices.includes('vovi');
  useEffect(() => bridge.onNotices(setNotices), [bridge]);
  useEffect(() => {
    setVoviLate(false);
    if (!voviDown) return undefined;
    const timer = setTimeout(() => setVoviLate(true), VOVI_DOWN_GRACE_MS);
    return () => clearTimeout(timer);
  }, [voviDown]);
  return notices.filter((n) => n !== 'vovi' || voviLate);
}
