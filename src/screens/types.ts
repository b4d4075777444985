import type { BridgeCommand } from '../bridge.ts';
import type { DesktopTrayState } from '../tray-state.ts';
import type { SendOutcome } from '../useTray.ts';

/** Sends a command; a screen that reports failures reads the outcome, a plain send without one counts as sent. */
export type Send = (command: BridgeCommand) => Promise<SendOutcome> | void;

export interface ScreenProps {
  state: DesktopTrayState;
  send: Send;
  /** A fixed clock for the kit's time words; the current time when absent. */
  now?: number | undefined;
}
