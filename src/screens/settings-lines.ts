// The wording of the Settings blocks that depend on the document.
import type { Platform } from '@qor/protocol';
import { copy, desktopCopy } from '../copy.ts';
import type { IdentityView } from '../tray-state.ts';

/** The "Running scripts" label and line, from the kit's one sentence. */
export function scriptsLines(text: string = copy.scripts.settings): { label: string; line: string } {
  const at = text.indexOf(': ');
  if (at < 0) return { label: text, line: desktopCopy.scripts.unavailable };
  return { label: text.slice(0, at), line: text.slice(at + 2) };
}

/** Where the device key lives, and the honest limit of a key in the system's own store. */
export function identityLines(
  identity: IdentityView,
  platform: Platform | null | undefined,
  keyringReachable = true,
): { line: string; detail?: string } {
  const id = desktopCopy.identity;
  // The key is not lost, only out of reach: removing the device would not help.
  if (!keyringReachable && identity.store === 'keychain') return { line: id.unreachable };
  if (!identity.ok) return { line: id.problem };
  if (identity.store === 'dev') return { line: id.dev };
  const line = platform === 'windows' ? id.windows : platform === 'linux' ? id.linux : id.mac;
  return { line, detail: id.sameUser };
}
