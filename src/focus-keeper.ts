// Where the keyboard focus goes when what held it goes away: a row that
// Stop removed, a button that its own action disabled, a screen replaced by
// the next. Left alone the focus falls back to the page's body and a
// keyboard or screen reader user starts again from the top.

const CONTROLS = 'a[href], button, input, select, textarea, [tabindex]';

function usable(el: HTMLElement): boolean {
  return el.isConnected && !(el as HTMLButtonElement).disabled && el.tabIndex >= 0 && !el.closest('[hidden], [inert]');
}

/** The new content's heading, or the current screen's button, or the first control. */
function landing(root: HTMLElement): HTMLElement | undefined {
  const heading = root.querySelector<HTMLElement>('main h1') ?? root.querySelector<HTMLElement>('nav [aria-current="page"]');
  if (heading) return heading;
  return [...root.querySelectorAll<HTMLElement>(CONTROLS)].find(usable);
}

/**
 * The control after the lost one in the order it had when it took the focus,
 * else the one before it, else where the new content starts.
 */
export function nextFocus(order: readonly HTMLElement[], lost: HTMLElement, root: HTMLElement): HTMLElement | undefined {
  const at = order.indexOf(lost);
  for (let i = at + 1; at >= 0 && i < order.length; i++) if (usable(order[i]!)) return order[i];
  for (let i = at - 1; i >= 0; i--) if (usable(order[i]!)) return order[i];
  return landing(root);
}

/**
 * Watches `root` and moves the focus on when the focused element is removed
 * or disabled. A focus the user moved away on purpose is left where it is.
 * Gives the function that stops watching.
 */
export function keepFocus(root: HTMLElement): () => void {
  let held: HTMLElement | undefined;
  let order: HTMLElement[] = [];
  const took = (e: FocusEvent) => {
    if (!(e.target instanceof HTMLElement)) return;
    held = e.target;
    order = [...root.querySelectorAll<HTMLElement>(CONTROLS)].filter((el) => el === held || usable(el));
  };
  const check = () => {
    if (!held || (held.isConnected && !(held as HTMLButtonElement).disabled)) return;
    const active = document.activeElement;
    if (active && active !== document.body && active !== held) return;
    const lost = held;
    held = undefined;
    const next = nextFocus(order, lost, root);
    if (!next) return;
    if (next.tabIndex < 0 && !next.hasAttribute('tabindex')) next.tabIndex = -1;
    next.focus();
  };
  const observer = new MutationObserver(check);
  root.addEventListener('focusin', took);
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
  return () => {
    observer.disconnect();
    root.removeEventListener('focusin', took);
  };
}
