// The pages' one way to the host: every command is checked before it leaves
// the page, every state document before a screen sees it. How the webview
// shell carries invokes and events stays in here.
import * as v from 'valibot';
import { Uuid, maxStr } from '@qor/protocol';
import { DesktopTrayState } from '@qor/sidecar';
import { isPreviewSample, previewSample } from './preview-samples.ts';
import { previewState } from './preview-state.ts';

export const STATE_EVENT = 'qor://state';
/** What the host itself knows is wrong; a new listener gets the current list at once. */
export const NOTICES_EVENT = 'qor://notices';

/**
 * The host's notices: vovi is missing or keeps ending, the system keyring
 * cannot be reached, the desktop shows no tray, web pages run without the
 * system's sandbox, links and a second start cannot reach the host. The
 * pages word them.
 */
export const HOST_NOTICES = ['vovi', 'keyring', 'tray', 'sandbox', 'relaunch'] as const;
export type HostNotice = (typeof HOST_NOTICES)[number];

/** The notices a payload names, in the pages' order; anything else is left out. */
export function parseNotices(payload: unknown): HostNotice[] {
  if (!Array.isArray(payload)) return [];
  return HOST_NOTICES.filter((n) => payload.includes(n));
}

/**
 * The platforms the host program is built for. The host says which it runs
 * on once, in what it injects, so the pages word the key store and the app
 * for this computer even before the service has described the device.
 */
export const HostPlatform = v.picklist(['windows', 'linux', 'macos']);
export type HostPlatform = v.InferOutput<typeof HostPlatform>;

const platformOf = (value: unknown): HostPlatform | undefined => {
  const r = v.safeParse(HostPlatform, value);
  return r.success ? r.output : undefined;
};

/** The global object the host injects into its own pages, and only there. */
export const INTERNALS_GLOBAL = '__QOR_INTERNALS__';
/** Where the host leaves the document it had when it made the page, as JSON text. */
export const FIRST_STATE_GLOBAL = '__QOR_FIRST_STATE__';
/** Where a page opened outside the host leaves its preview bridge. */
export const PREVIEW_GLOBAL = '__QOR_PREVIEW__';

/** The service pages "open_qor" may open. */
export const QorPath = v.picklist(['/devices', '/devices/pair', '/profile']);
export type QorPath = v.InferOutput<typeof QorPath>;

const utf8Length = (s: string): number => new TextEncoder().encode(s).length;

/**
 * A folder root the assistant may search, by the host's own rule: 1 to 1024
 * bytes of UTF-8, no NUL, no ".." segment. The host accepts relative and
 * network-share roots (a redirected Documents folder on Windows is
 * \\server\share\Documents), so the page must not refuse what the host and
 * vovi would save; vovi canonicalises and checks every root again.
 */
export const Root = v.pipe(
  v.string(),
  v.check((s) => s.length > 0 && utf8Length(s) <= 1024 && !s.includes('\0'), 'not a folder root'),
  v.check((s) => !s.split(/[\\/]/).includes('..'), 'a root may not contain ..'),
);

export const MAX_ROOTS = 32;

const command = <C extends string, E extends v.ObjectEntries>(cmd: C, entries: E) =>
  v.strictObject({ cmd: v.literal(cmd), ...entries });

const taskOnly = { taskId: Uuid };

export const BridgeCommand = v.pipe(
  v.variant('cmd', [
    command('state_get', {}),
    command('pairing_start', {}),
    command('pairing_cancel', {}),
    command('pairing_open', {}),
    command('confirmation_answer', {
      confirmationId: Uuid,
      status: v.picklist(['approved', 'denied']),
      answer: v.optional(maxStr(2000)),
    }),
    command('takeover_continue', { taskId: Uuid, confirmationId: Uuid }),
    command('task_stop', taskOnly),
    command('open_qor', { path: QorPath }),
    command('task_pause', taskOnly),
    command('task_resume', taskOnly),
    command('settings_set', {
      roots: v.optional(v.pipe(v.array(Root), v.maxLength(MAX_ROOTS))),
      wizardDone: v.optional(v.boolean()),
    }),
    command('open_task_folder', taskOnly),
    command('panel_nav', {
      action: v.picklist(['back', 'forward', 'reload', 'close', 'go']),
      url: v.optional(maxStr(2000)),
    }),
    command('panel_url', {}),
    command('panel_action', {
      action: v.picklist(['save', 'apply', 'ask', 'material', 'trip', 'signin_done']),
      projectId: v.optional(Uuid),
    }),
    command('panel_project', {}),
    command('panel_workspace', { projectId: Uuid }),
    command('sign_in_start_get', {}),
    command('sign_in_start_set', { on: v.boolean() }),
  ]),
  v.check(
    (c) => c.cmd !== 'settings_set' || c.roots !== undefined || c.wizardDone !== undefined,
    'settings_set needs roots or wizardDone',
  ),
);
export type BridgeCommand = v.InferOutput<typeof BridgeCommand>;
export type CommandName = BridgeCommand['cmd'];

/** The host's name for each page command; the host registers exactly these. */
export const HOST_COMMANDS: Readonly<Record<CommandName, string>> = Object.freeze({
  state_get: 'qor_state_get',
  pairing_start: 'qor_pairing_start',
  pairing_cancel: 'qor_pairing_cancel',
  pairing_open: 'qor_pairing_open',
  confirmation_answer: 'qor_confirmation_answer',
  takeover_continue: 'qor_takeover_continue',
  task_stop: 'qor_task_stop',
  open_qor: 'qor_open_qor',
  task_pause: 'qor_task_pause',
  task_resume: 'qor_task_resume',
  settings_set: 'qor_settings_set',
  open_task_folder: 'qor_open_task_folder',
  panel_nav: 'qor_panel_nav',
  panel_url: 'qor_panel_url',
  panel_action: 'qor_panel_action',
  // Asks which workspace the service's page shows, hence the app's name, not the panel's.
  panel_project: 'qor_app_project',
  panel_workspace: 'qor_panel_workspace',
  sign_in_start_get: 'qor_sign_in_start_get',
  sign_in_start_set: 'qor_sign_in_start_set',
});

export interface Bridge {
  readonly kind: 'host' | 'preview';
  /** The platform the host runs on, when it said so. */
  readonly platform: HostPlatform | undefined;
  getState(): Promise<DesktopTrayState | undefined>;
  /**
   * The document the host had when it made this page, for the first render;
   * read once (a later call gives none), and none when the host gave none
   * or it is not a valid document.
   */
  firstState(): DesktopTrayState | undefined;
  onState(listener: (state: DesktopTrayState) => void): () => void;
  onNotices(listener: (notices: HostNotice[]) => void): () => void;
  send(command: BridgeCommand): Promise<unknown>;
  /** Documents that failed validation since the bridge was made. */
  readonly dropped: number;
}

/** What the webview shell injects into the host's own pages. */
export interface HostInternals {
  /** The host's platform, a fixed value set by its script. */
  readonly platform?: unknown;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (event: unknown) => void, once?: boolean): number;
}

export function parseState(payload: unknown): DesktopTrayState | undefined {
  const r = v.safeParse(DesktopTrayState, payload);
  return r.success ? r.output : undefined;
}

/** Validates a command; an invalid one throws an error that lists every failing rule. */
export function checkCommand(command: unknown): BridgeCommand {
  const r = v.safeParse(BridgeCommand, command, { abortEarly: false });
  if (r.success) return r.output;
  throw new Error(r.issues.map((i) => i.message).join('; '));
}

function argsOf(command: BridgeCommand): Record<string, unknown> {
  // The validated output carries only the members that were given, so an
  // absent option stays absent rather than turning into null.
  const { cmd: _cmd, ...args } = command;
  return args;
}

// A synchronous throw from the shell counts as a rejection.
const attempt = <T>(f: () => Promise<T>): Promise<T> => new Promise<T>((resolve) => resolve(f()));

/** Listens to one host event; the returned function stops listening, also before the listen call has settled. */
function listen(internals: HostInternals, event: string, listener: (payload: unknown) => void): () => void {
  let live = true;
  const handler = internals.transformCallback((e) => {
    if (!live) return;
    listener(typeof e === 'object' && e !== null ? (e as { payload?: unknown }).payload : undefined);
  });
  const eventId = attempt(() => internals.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler }));
  eventId.catch(() => {});
  return () => {
    live = false;
    eventId.then((id) => internals.invoke('plugin:event|unlisten', { event, eventId: id })).catch(() => {});
  };
}

/**
 * Hands each payload on at once while the page can be seen; while it is
 * hidden keeps only the newest and hands that on when the page is shown, so
 * that a hidden page spends nothing on documents no one sees.
 */
function latestWhileHidden(deliver: (payload: unknown) => void): { take: (payload: unknown) => void; stop: () => void } {
  if (typeof document === 'undefined') return { take: deliver, stop: () => {} };
  let held: { payload: unknown } | undefined;
  const shown = () => {
    if (document.visibilityState === 'hidden' || !held) return;
    const { payload } = held;
    held = undefined;
    deliver(payload);
  };
  document.addEventListener('visibilitychange', shown);
  return {
    take(payload) {
      if (document.visibilityState === 'hidden') held = { payload };
      else deliver(payload);
    },
    stop: () => document.removeEventListener('visibilitychange', shown),
  };
}

export function hostBridge(internals: HostInternals, firstText?: unknown): Bridge {
  let dropped = 0;
  let first = firstText;
  const accept = (payload: unknown): DesktopTrayState | undefined => {
    const state = parseState(payload);
    if (!state) dropped += 1;
    return state;
  };
  return {
    kind: 'host',
    platform: platformOf(internals.platform),
    get dropped() {
      return dropped;
    },
    async getState() {
      return accept(await internals.invoke(HOST_COMMANDS.state_get, {}));
    },
    firstState() {
      const text = first;
      first = undefined;
      if (typeof text !== 'string') return undefined;
      let payload: unknown;
      try {
        payload = JSON.parse(text);
      } catch {
        dropped += 1;
        return undefined;
      }
      return accept(payload);
    },
    onState(listener) {
      const gate = latestWhileHidden((payload) => {
        const state = accept(payload);
        if (state) listener(state);
      });
      const stop = listen(internals, STATE_EVENT, gate.take);
      return () => {
        gate.stop();
        stop();
      };
    },
    onNotices(listener) {
      return listen(internals, NOTICES_EVENT, (payload) => listener(parseNotices(payload)));
    },
    async send(cmd) {
      const command = checkCommand(cmd);
      return internals.invoke(HOST_COMMANDS[command.cmd], argsOf(command));
    },
  };
}

export interface MockBridge extends Bridge {
  readonly kind: 'preview';
  /** Every valid command received, in order. */
  readonly sent: readonly BridgeCommand[];
  /** Pushes a document as vovi would; it is validated like a real one. */
  emit(doc: v.InferInput<typeof DesktopTrayState>): void;
  /** Sets the host's notices as the host would. */
  notify(notices: HostNotice[]): void;
  /** Makes a command fail with the host's failure text, or succeed again without one, so the failure lines can be looked at. */
  refuse(cmd: CommandName, failure?: string): void;
}

/** The sample user code the preview hands out. */
export const PREVIEW_USER_CODE = 'BCDF-GHJK';
const PAIRING_TTL_MS = 300_000;

/** Moves the preview document along for a command, as vovi would; nothing for commands with no effect here. */
function previewStep(s: DesktopTrayState, c: BridgeCommand, now: number): DesktopTrayState | undefined {
  const withTask = (taskId: string, f: (e: DesktopTrayState['tasks'][number]) => DesktopTrayState['tasks'][number]) => ({
    ...s,
    tasks: s.tasks.map((e) => (e.task.taskId === taskId ? f(e) : e)),
  });
  switch (c.cmd) {
    case 'pairing_start':
      return {
        ...s,
        pairing: {
          stage: 'code',
          userCode: PREVIEW_USER_CODE,
          verificationUrl: `${s.qorOrigin}/devices/pair?code=${PREVIEW_USER_CODE}`,
          expiresAt: now + PAIRING_TTL_MS,
        },
      };
    case 'pairing_cancel':
      return { ...s, pairing: { stage: 'unpaired' } };
    case 'confirmation_answer':
      return {
        ...s,
        pending: s.pending.map((p) =>
          p.request.confirmationId === c.confirmationId
            ? {
                ...p,
                status: c.status,
                resolved: { confirmationId: c.confirmationId, status: c.status, answeredVia: 'desktop', answeredAt: now },
              }
            : p,
        ),
      };
    case 'task_stop':
      return { ...s, tasks: s.tasks.filter((e) => e.task.taskId !== c.taskId) };
    case 'task_pause':
    case 'task_resume': {
      const pause = c.cmd === 'task_pause';
      return withTask(c.taskId, (e) => ({
        ...e,
        paused: pause,
        executing: false,
        task: { ...e.task, status: pause ? 'paused' : 'running' },
      }));
    }
    case 'settings_set':
      return {
        ...s,
        settings: { roots: c.roots ?? s.settings.roots, wizardDone: c.wizardDone ?? s.settings.wizardDone },
      };
    default:
      return undefined;
  }
}

/** The bridge of a page opened outside the host: a sample document moved along by the commands. */
export function mockBridge(initial: v.InferInput<typeof DesktopTrayState> = previewState(), platform?: HostPlatform): MockBridge {
  let dropped = 0;
  let current = parseState(initial);
  if (!current) throw new Error('the preview bridge needs a valid starting document');
  const listeners = new Set<(state: DesktopTrayState) => void>();
  const sent: BridgeCommand[] = [];
  let notices: HostNotice[] = [];
  const refused = new Map<CommandName, string>();
  const noticeListeners = new Set<(notices: HostNotice[]) => void>();
  // The system's start-at-sign-in entry, as the host would report it.
  let signInStart = true;
  const emit = (doc: unknown) => {
    const state = parseState(doc);
    if (!state) {
      dropped += 1;
      return;
    }
    current = state;
    for (const l of [...listeners]) l(state);
  };
  return {
    kind: 'preview',
    platform,
    get dropped() {
      return dropped;
    },
    sent,
    emit,
    async getState() {
      return current;
    },
    // The preview's document arrives the way a host's later ones do.
    firstState: () => undefined,
    onState(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    notify(next) {
      notices = parseNotices(next);
      for (const l of [...noticeListeners]) l(notices);
    },
    onNotices(listener) {
      noticeListeners.add(listener);
      listener(notices);
      return () => void noticeListeners.delete(listener);
    },
    refuse(cmd, failure) {
      if (failure === undefined) refused.delete(cmd);
      else refused.set(cmd, failure);
    },
    async send(cmd) {
      const command = checkCommand(cmd);
      sent.push(command);
      const failure = refused.get(command.cmd);
      // The host rejects with its failure text, a plain string.
      if (failure !== undefined) return Promise.reject(failure);
      if (command.cmd === 'sign_in_start_set') signInStart = command.on;
      if (command.cmd === 'sign_in_start_get' || command.cmd === 'sign_in_start_set') return { on: signInStart };
      const next = current && previewStep(current, command, Date.now());
      if (next) emit(next);
      return null;
    },
  };
}

/** The host bridge inside the host's own pages, the preview bridge anywhere else. */
export function createBridge(win: object): Bridge {
  const internals = (win as Record<string, unknown>)[INTERNALS_GLOBAL] as Partial<HostInternals> | undefined;
  if (internals && typeof internals.invoke === 'function')
    return hostBridge(internals as HostInternals, (win as Record<string, unknown>)[FIRST_STATE_GLOBAL]);
  const search = (win as { location?: { search?: unknown } }).location?.search;
  const query = new URLSearchParams(typeof search === 'string' ? search : '');
  const sample = query.get('sample');
  return mockBridge(isPreviewSample(sample) ? previewSample(sample) : previewState(), platformOf(query.get('platform')));
}
