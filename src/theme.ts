import type { Theme } from '@qor/protocol';

export type ResolvedTheme = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function resolveTheme(theme: Theme, prefersDark: boolean): ResolvedTheme {
  if (theme === 'system') return prefersDark ? 'dark' : 'light';
  return theme;
}

/**
 * Writes the theme into `data-theme`, "light" included: the light colours are
 * defined only under that attribute. "system" keeps following the operating
 * system until the returned clean-up runs.
 */
export function applyTheme(theme: Theme, root: HTMLElement): () => void {
  const media = root.ownerDocument.defaultView?.matchMedia?.(DARK_QUERY);
  const write = () => root.setAttribute('data-theme', resolveTheme(theme, media?.matches ?? false));
  write();
  if (theme !== 'system' || !media) return () => {};
  media.addEventListener('change', write);
  return () => media.removeEventListener('change', write);
}
