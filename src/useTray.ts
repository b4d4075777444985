import type { DesktopTrayState } from '@qor/sidecar';
import { useCallback, useEffect, useState } from 'preact/hooks';
import type { Bridge, BridgeCommand } from './bridge.ts';

export type SendOutcome = { ok: true; reply: unknown } | { ok: false; message: string };

/** Settles a command's reply so that no screen has to catch. */
export async function toSendOutcome(reply: unknown): Promise<SendOutcome> {
  let value: unknown;
  try {
    value = await reply;
  } catch (e) {
    return { ok: false, message: e instanceof Error ? e.message : String(e) };
  }
  if (typeof value === 'object' && value !== null && (value as { ok?: unknown }).ok === false) {
    const message = (value as { message?: unknown }).message;
    // No message of its own: empty, so each screen shows its own failure line
    // rather than a bare word.
    return { ok: false, message: typeof message === 'string' ? message : '' };
  }
  return { ok: true, reply: value };
}

/** The latest valid document, and a `send` that never rejects. */
export function useTray(bridge: Bridge): { state: DesktopTrayState | undefined; send: (c: BridgeCommand) => Promise<SendOutcome> } {
  // The document the host handed over with the page: the first render is
  // the whole screen, with no empty frame while the first call goes to vovi.
  const [state, setState] = useState<DesktopTrayState | undefined>(() => bridge.firstState());
  useEffect(() => {
    let live = true;
    let fromEvent = false;
    const unsubscribe = bridge.onState((doc) => {
      if (!live) return;
      fromEvent = true;
      setState(doc);
    });
    // The host does not replay its last document on subscribe, so ask once;
    // a document that came by event meanwhile is newer and wins.
    new Promise<DesktopTrayState | undefined>((resolve) => resolve(bridge.getState())).then(
      (doc) => {
        if (live && doc && !fromEvent) setState(doc);
      },
      () => {},
    );
    return () => {
      live = false;
      unsubscribe();
    };
  }, [bridge]);
  const send = useCallback(
    (command: BridgeCommand) => toSendOutcome(new Promise((resolve) => resolve(bridge.send(command)))),
    [bridge],
  );
  return { state, send };
}
