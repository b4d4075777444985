// A stand-in for the webview shell's injected object: records every invoke,
// answers the event facility like the host does, and lets a test emit events.
import type { HostInternals } from '../bridge.ts';

export interface Call {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

export class FakeHost implements HostInternals {
  readonly calls: Call[] = [];
  private readonly callbacks = new Map<number, (event: unknown) => void>();
  private readonly listeners = new Map<number, { handler: number; event: string }>(); // by event id
  private nextHandle = 1;
  private nextEventId = 100;
  /** Answers for the program's own commands; a function gets the args. */
  answers: Record<string, unknown> = {};
  /** The platform the host says it runs on, as the shell's script sets it. */
  platform: string | undefined;
  /** Holds back the listen answer until released, to test early unsubscribing. */
  listenGate: Promise<void> | undefined;

  transformCallback(callback: (event: unknown) => void): number {
    const handle = this.nextHandle++;
    this.callbacks.set(handle, callback);
    return handle;
  }

  async invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (cmd === 'plugin:event|listen') {
      if (this.listenGate) await this.listenGate;
      const id = this.nextEventId++;
      this.listeners.set(id, { handler: args?.handler as number, event: args?.event as string });
      return id;
    }
    if (cmd === 'plugin:event|unlisten') {
      this.listeners.delete(args?.eventId as number);
      return null;
    }
    if (!(cmd in this.answers)) throw `command ${cmd} not found`;
    const answer = this.answers[cmd];
    return typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer;
  }

  /** Delivers an event to every live listener of it, as the host does. */
  emit(payload: unknown, event = 'qor://state'): void {
    for (const [id, l] of this.listeners) if (l.event === event) this.callbacks.get(l.handler)?.({ event, id, payload });
  }

  get listening(): number {
    return this.listeners.size;
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
  }
}
