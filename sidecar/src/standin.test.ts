// Drives the stand-in vovi (built by the C++ build) over its stdio link as the
// host would, through pairing, a task and its confirmation, and checks that
// every document it publishes is one the pages and vovi's own schema accept.
import { type ChildProcessWithoutNullStreams, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as v from 'valibot';
import { afterEach, describe, expect, it } from 'vitest';
import { DesktopTrayState, TrayState } from './state.ts';

const BIN = resolve(dirname(fileURLToPath(import.meta.url)), '../../build/bin/vovi');
const HAVE_BIN = existsSync(BIN);
const WAIT_MS = 10_000;

type Json = null | boolean | number | string | Json[] | { [k: string]: Json };
type Doc = v.InferOutput<typeof TrayState>;

/** The answers a host gives to vovi's requests for its facts. */
const HOST_ANSWERS: Record<string, Json> = {
  'identity.status': { exists: false },
  'identity.create': { publicJwk: { crv: 'Ed25519', kty: 'OKP', x: '11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo' } },
  'identity.sign': { sigB64: 'c2lnbmF0dXJl' },
  'os.knownFolders': {
    desktop: null,
    documents: '/home/u/Documents',
    downloads: null,
    home: '/home/u',
    oneDrive: null,
    platform: 'linux',
  },
  'secret.get': { value: null },
  'secret.set': {},
  'secret.delete': {},
};

function issuesOf(schema: typeof TrayState | typeof DesktopTrayState, doc: unknown): string[] {
  const r = v.safeParse(schema, doc, { abortEarly: false });
  return r.success ? [] : r.issues.map((i) => `${v.getDotPath(i) ?? '(document)'}: ${i.message}`);
}

/** A Content-Length framed JSON-RPC link to a vovi child, playing the host's part. */
class Link {
  readonly child: ChildProcessWithoutNullStreams;
  /** Every document seen (state.changed params and state.get results) with what failed in it. */
  readonly problems: { source: string; tray: string[]; desktop: string[] }[] = [];
  readonly hostRequests: string[] = [];
  readonly stderr: string[] = [];
  private buf = Buffer.alloc(0);
  private nextId = 1;
  private readonly waiting = new Map<number, { ok: (r: Json) => void; fail: (e: Error) => void }>();
  private readonly docs: Doc[] = [];
  private watchers: (() => void)[] = [];
  private exited: string | undefined;

  constructor(
    env: NodeJS.ProcessEnv,
    private readonly answers: Record<string, Json> = HOST_ANSWERS,
  ) {
    this.child = spawn(BIN, ['--relay'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stdout.on('data', (chunk: Buffer) => this.feed(chunk));
    this.child.stderr.setEncoding('utf8').on('data', (s: string) => this.stderr.push(s));
    this.child.on('exit', (code, signal) => {
      this.exited = `vovi exited (${code ?? signal})`;
      for (const w of this.waiting.values()) w.fail(new Error(this.exited));
      this.watchers.forEach((w) => w());
    });
  }

  private write(msg: Record<string, Json>): void {
    const body = Buffer.from(JSON.stringify(msg), 'utf8');
    this.child.stdin.write(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]));
  }

  private feed(chunk: Buffer): void {
    this.buf = Buffer.concat([this.buf, chunk]);
    for (;;) {
      const end = this.buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      const header = /^Content-Length: (0|[1-9]\d*)$/.exec(this.buf.subarray(0, end).toString('latin1'));
      if (!header) throw new Error(`bad frame header: ${JSON.stringify(this.buf.subarray(0, end).toString())}`);
      const len = Number(header[1]);
      if (this.buf.length < end + 4 + len) return;
      const body = this.buf.subarray(end + 4, end + 4 + len).toString('utf8');
      this.buf = this.buf.subarray(end + 4 + len);
      this.handle(JSON.parse(body));
    }
  }

  private handle(msg: { id?: Json; method?: string; params?: Json; result?: Json; error?: { message?: string } }): void {
    if (typeof msg.method === 'string' && msg.id !== undefined) {
      this.hostRequests.push(msg.method);
      const id = msg.id;
      if (msg.method in this.answers) this.write({ id, jsonrpc: '2.0', result: this.answers[msg.method]! });
      else this.write({ id, jsonrpc: '2.0', error: { code: -32601, message: `unknown method ${msg.method}` } });
      return;
    }
    if (typeof msg.method === 'string') {
      if (msg.method === 'state.changed') this.record('state.changed', msg.params);
      return;
    }
    const w = this.waiting.get(msg.id as number);
    if (!w) return;
    this.waiting.delete(msg.id as number);
    if (msg.error) w.fail(new Error(msg.error.message ?? 'error'));
    else w.ok(msg.result ?? null);
  }

  private record(source: string, doc: unknown): void {
    const tray = issuesOf(TrayState, doc);
    const desktop = issuesOf(DesktopTrayState, doc);
    if (tray.length || desktop.length) this.problems.push({ source, tray, desktop });
    if (tray.length === 0) this.docs.push(v.parse(TrayState, doc));
    this.watchers.forEach((w) => w());
  }

  call(method: string, params: Record<string, Json> = {}): Promise<Json> {
    const id = this.nextId++;
    return new Promise((ok, fail) => {
      if (this.exited) return fail(new Error(this.exited));
      const timer = setTimeout(() => fail(new Error(`${method}: no answer within ${WAIT_MS} ms`)), WAIT_MS);
      this.waiting.set(id, {
        ok: (r) => (clearTimeout(timer), ok(r)),
        fail: (e) => (clearTimeout(timer), fail(e)),
      });
      this.write({ id, jsonrpc: '2.0', method, params });
    });
  }

  async stateGet(): Promise<Json> {
    const doc = await this.call('state.get');
    this.record('state.get', doc);
    return doc;
  }

  /** The first valid document, from now on or already seen since `from`, that passes `test`. */
  until(what: string, test: (d: Doc) => boolean, from = 0): Promise<Doc> {
    return new Promise((ok, fail) => {
      const check = () => {
        const hit = this.docs.slice(from).find(test);
        if (hit || this.exited) {
          clearTimeout(timer);
          this.watchers = this.watchers.filter((w) => w !== check);
          if (hit) ok(hit);
          else fail(new Error(`${what}: ${this.exited}`));
        }
      };
      const timer = setTimeout(() => {
        this.watchers = this.watchers.filter((w) => w !== check);
        fail(new Error(`no document with ${what} within ${WAIT_MS} ms; problems: ${JSON.stringify(this.problems.slice(0, 3))}`));
      }, WAIT_MS);
      this.watchers.push(check);
      check();
    });
  }

  get seen(): number {
    return this.docs.length;
  }
}

let running: Link | undefined;
let dir: string | undefined;
afterEach(() => {
  running?.child.kill('SIGKILL');
  running = undefined;
  if (dir) rmSync(dir, { recursive: true, force: true });
  dir = undefined;
});

const needsBin = it.skipIf(!HAVE_BIN && !process.env['CI']);

function start(answers?: Record<string, Json>): { link: Link; tasksDir: string } {
  if (!HAVE_BIN) throw new Error(`${BIN} is missing: build the C++ targets first (scripts/build)`);
  dir = mkdtempSync(join(tmpdir(), 'qor-standin-'));
  const tasksDir = join(dir, 'tasks');
  running = new Link(
    {
      PATH: process.env['PATH'],
      HOME: dir,
      QOR_ORIGIN: 'http://127.0.0.1:4280',
      QOR_IDENTITY: 'keychain',
      QOR_APP_VERSION: '1.1.5',
      QOR_DATA_DIR: join(dir, 'data'),
      QOR_TASKS_DIR: tasksDir,
      VOVI_SIM_STAGE_MS: '50',
    },
    answers,
  );
  return { link: running, tasksDir };
}

/** Pairs with a code, finishes the set-up as the wizard does, and waits for the demo task's confirmation. */
async function pairAndRaise(l: Link) {
  await l.call('pairing.start');
  await l.until('an approved pairing', (d) => d.pairing.stage === 'approved' && d.device !== undefined);
  await l.call('settings.set', { wizardDone: true });
  const raised = await l.until('a raised confirmation', (d) => d.pending.some((p) => p.status === 'pending'));
  return raised.pending.find((p) => p.status === 'pending')!.request;
}

describe('stand-in vovi', () => {
  needsBin(
    'publishes only documents both schemas accept, through pairing, a task and its confirmation',
    async () => {
      const { link, tasksDir } = start();

      expect(await link.call('health.ping')).toEqual({});
      await link.stateGet();
      // vovi asks the host for its facts at start; the folder answer shows up in the document.
      await link.until('the known folders', (d) => d.folders.some((f) => f.id === 'documents' && f.path === '~/Documents'));
      await link.until('a device key', (d) => d.identity.ok);

      await link.call('pairing.start');
      const code = await link.until('a pairing code', (d) => d.pairing.stage === 'code');
      expect(code.pairing.userCode).toMatch(/^[A-Z]{4}-[A-Z]{4}$/);
      const paired = await link.until('an approved pairing', (d) => d.pairing.stage === 'approved' && d.device !== undefined);
      expect(paired.device?.platform).toBe('linux');
      // The demo task waits for the set-up to be finished, as the wizard does it.
      await link.call('settings.set', { wizardDone: true });

      const raised = await link.until('a raised confirmation', (d) => d.pending.some((p) => p.status === 'pending'));
      const item = raised.pending.find((p) => p.status === 'pending')!;
      const task = raised.tasks.find((t) => t.task.taskId === item.request.taskId);
      expect(task?.task.status).toBe('waiting_user');

      const before = link.seen;
      expect(await link.call('confirmation.answer', { confirmationId: item.request.confirmationId, status: 'approved' })).toEqual({});
      const answered = await link.until(
        'the answered confirmation',
        (d) => d.pending.some((p) => p.request.confirmationId === item.request.confirmationId && p.status === 'approved'),
        before,
      );
      expect(answered.pending.find((p) => p.request.confirmationId === item.request.confirmationId)?.resolved).toMatchObject({
        status: 'approved',
        answeredVia: 'desktop',
      });

      await link.call('settings.set', { roots: ['~/Documents', 'D:\\Work'], wizardDone: true });
      const saved = await link.until('the saved settings', (d) => d.settings.wizardDone && d.settings.roots.length === 2);
      expect(saved.settings.roots).toEqual(['~/Documents', 'D:\\Work']);

      const folder = await link.call('taskFolder.path', { taskId: item.request.taskId });
      expect(folder).toEqual({ path: join(tasksDir, item.request.taskId) });
      expect(existsSync(join(tasksDir, item.request.taskId))).toBe(true);
      await expect(link.call('taskFolder.path', { taskId: '../escape' })).rejects.toThrow();

      const last = await link.stateGet();
      expect(last).toMatchObject({ pairing: { stage: 'approved' }, settings: { wizardDone: true } });
      expect(link.hostRequests).toEqual(expect.arrayContaining(['identity.status', 'identity.create', 'os.knownFolders', 'secret.set']));

      // The point of the test: nothing vovi published was invalid for either side.
      expect(link.problems).toEqual([]);
    },
    30_000,
  );

  needsBin(
    'stays valid through taking over, handing back, a denial, stopping and unpairing',
    async () => {
      const { link } = start();
      const request = await pairAndRaise(link);
      const { taskId, confirmationId } = request;
      const entry = (d: Doc) => d.tasks.find((t) => t.task.taskId === taskId);

      await link.call('task.pause', { taskId });
      expect(entry(await link.until('a paused task', (d) => entry(d)?.paused === true))!.task.status).toBe('paused');
      await link.call('takeover.continue', { taskId, confirmationId });
      await link.until('a running task', (d) => entry(d)?.task.status === 'running' && entry(d)?.paused === false);
      await link.call('confirmation.answer', { confirmationId, status: 'denied' });
      await link.until('a denied confirmation', (d) => d.pending.some((p) => p.status === 'denied'));
      await expect(link.call('confirmation.answer', { confirmationId, status: 'approved' })).rejects.toThrow('already answered');
      await link.call('task.stop', { taskId });
      await link.until('a cancelled task', (d) => entry(d)?.task.status === 'cancelled');
      await link.call('pairing.cancel');
      const gone = await link.until('an unpaired device', (d) => d.pairing.stage === 'unpaired' && d.tasks.length === 0);
      expect(gone.device).toBeUndefined();
      await link.stateGet();
      expect(link.problems).toEqual([]);
    },
    30_000,
  );

  needsBin(
    'starts paired when the host keeps a refresh token, and valid',
    async () => {
      const { link } = start({ ...HOST_ANSWERS, 'secret.get': { value: 'kept-token' }, 'identity.status': { exists: true } });
      await link.until('an approved pairing', (d) => d.pairing.stage === 'approved' && d.identity.ok);
      await link.stateGet();
      expect(link.hostRequests).not.toContain('identity.create');
      expect(link.problems).toEqual([]);
    },
    30_000,
  );
});
