import { useCallback, useEffect, useState } from 'preact/hooks';

export const ROUTES = ['sheet', 'activity', 'settings', 'browserbar'] as const;
export type Route = (typeof ROUTES)[number];

/** "#settings" and "#/settings" both name Settings; anything unknown is the tasks screen. */
export function routeFromHash(hash: string): Route {
  const name = hash.replace(/^#\/?/, '');
  return (ROUTES as readonly string[]).includes(name) ? (name as Route) : 'sheet';
}

/** The route mirrored in the fragment; the host moves an open sheet by setting the fragment. */
export function useRoute(): { route: Route; go: (route: Route) => void } {
  const [route, setRoute] = useState<Route>(() => routeFromHash(location.hash));
  useEffect(() => {
    const follow = () => setRoute(routeFromHash(location.hash));
    addEventListener('hashchange', follow);
    return () => removeEventListener('hashchange', follow);
  }, []);
  const go = useCallback((next: Route) => {
    location.hash = next === 'sheet' ? '' : next;
    setRoute(next);
  }, []);
  return { route, go };
}
