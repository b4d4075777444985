import { CLOCK_TICK_MS } from '@qor/ui';
import { useEffect, useState } from 'preact/hooks';

/**
 * The time the pages' time words are measured from ("Last seen …",
 * "Since …", "Expires in …"). It advances on a coarse clock while the page
 * can be seen and not at all while it is hidden; a page shown again is set
 * right at once, before anyone reads it.
 */
export function useClock(tickMs: number = CLOCK_TICK_MS): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const follow = () => {
      clearInterval(timer);
      timer = undefined;
      if (document.visibilityState === 'hidden') return;
      setNow(Date.now());
      timer = setInterval(() => setNow(Date.now()), tickMs);
    };
    follow();
    document.addEventListener('visibilitychange', follow);
    return () => {
      document.removeEventListener('visibilitychange', follow);
      clearInterval(timer);
    };
  }, [tickMs]);
  return now;
}
