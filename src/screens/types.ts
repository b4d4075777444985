import type { Platform } from '@qor/protocol';
import type { BridgeCommand, HostNotice } from '../bridge.ts';
import type { DesktopTrayState } from '../tray-state.ts';
import { type SendOutcome, toSendOutcome } from '../useTray.ts';

/** Sends a command; a screen that reports failures reads the outcome, a plain send without one counts as sent. */
export type Send = (command: BridgeCommand) => Promise<SendOutcome> | void;

export interface ScreenProps {
  state: DesktopTrayState;
  send: Send;
  /** This computer's platform: the host's word, else the device record's. */
  platform?: Platform | null | undefined;
  /** What the host knows is wrong. */
  notices?: readonly HostNotice[] | undefined;
  /** A fixed clock for the kit's time words; the current time when absent. */
  now?: number | undefined;
}

/**
 * How one command came out. The shell's `send` already settles its reply; a
 * send that gives nothing counts as sent, and one that throws or rejects as
 * failed.
 */
export async function outcomeOf(send: Send, command: BridgeCommand): Promise<SendOutcome> {
  try {
    return (await send(command)) ?? { ok: true, reply: undefined };
  } catch (e) {
    return toSendOutcome(Promise.reject(e));
  }
}
