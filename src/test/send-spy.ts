// A screen's `send` for tests, settled like the shell's: records every
// command and answers it from a table (a function gets the command and may
// give a rejected promise).
import type { BridgeCommand } from '../bridge.ts';
import { toSendOutcome } from '../useTray.ts';

type Answer = unknown | ((command: BridgeCommand) => unknown);

export function sendSpy(answers: Partial<Record<BridgeCommand['cmd'], Answer>> = {}) {
  const sent: BridgeCommand[] = [];
  const send = (command: BridgeCommand) => {
    sent.push(command);
    const a = answers[command.cmd];
    return toSendOutcome(typeof a === 'function' ? (a as (c: BridgeCommand) => unknown)(command) : a);
  };
  return { send, sent, answers, of: (cmd: BridgeCommand['cmd']) => sent.filter((c) => c.cmd === cmd) };
}

/** A reply held back until the test settles it. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
