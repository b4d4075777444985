// @vitest-environment happy-dom
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { request } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SAMPLE_PROJECT, SAMPLE_TASK, startService } from './server.mjs';

const STAND_IN = 'This is a stand-in for the qor service, for local runs and tests.';

// node:http rather than fetch: the page script check below runs in happy-dom,
// whose fetch applies browser rules to these cross-origin calls.
function get(address, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = request(address, { method }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body }));
    });
    req.on('error', reject);
    req.end();
  });
}

let svc;
beforeAll(async () => {
  svc = await startService({ port: 0 });
});
afterAll(() => svc?.close());

describe('stand-in service', () => {
  it('listens on 127.0.0.1 with the outside site on a port of its own', () => {
    expect(svc.origin).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    expect(svc.outside).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    expect(svc.outside).not.toBe(svc.origin);
  });

  it.each([
    ['/', 'Devices'],
    ['/devices', 'No real devices'],
    ['/devices/pair', 'No code in the address'],
    ['/devices/pair?code=ABCD-1234', '<code id="query-code">ABCD-1234</code>'],
    ['/profile', 'stand-in profile'],
    [`/projects/${SAMPLE_PROJECT}/tasks/${SAMPLE_TASK}`, `Task <code>${SAMPLE_TASK}</code>`],
    [`/ask-about-page?project=${SAMPLE_PROJECT}`, `Project <code>${SAMPLE_PROJECT}</code>`],
    ['/files/view?src=%2Fapi%2Ffiles%2Fsample.txt', 'A sample file from the stand-in service.'],
    ['/files/view?src=%2Fapi%2Ffiles%2Fnope', 'no such file'],
  ])('serves %s as a page marked as a stand-in', async (path, text) => {
    const res = await get(svc.origin + path);
    expect(res.status).toBe(200);
    expect(res.type).toBe('text/html; charset=utf-8');
    expect(res.body).toContain(STAND_IN);
    expect(res.body).toContain(text);
  });

  it.each([['/nowhere'], ['/projects/x/tasks/y'], [`/projects/${SAMPLE_PROJECT}/tasks/${SAMPLE_TASK}/more`]])(
    'answers %s with a stand-in 404',
    async (path) => {
      const res = await get(svc.origin + path);
      expect(res.status).toBe(404);
      expect(res.body).toContain(STAND_IN);
    },
  );

  it('escapes what it echoes from the address', async () => {
    const res = await get(`${svc.origin}/devices/pair?code=%3Cscript%3Ealert(1)%3C%2Fscript%3E`);
    expect(res.body).toContain('&lt;script&gt;alert(1)&lt;/script&gt;');
    expect(res.body).not.toContain('<script>alert(1)');
  });

  it('serves service files as text and refuses methods other than GET and HEAD', async () => {
    const file = await get(`${svc.origin}/api/files/sample.txt`);
    expect([file.status, file.type]).toEqual([200, 'text/plain; charset=utf-8']);
    expect((await get(`${svc.origin}/api/files/sample.txt`, 'HEAD')).body).toBe('');
    expect((await get(`${svc.origin}/profile`, 'POST')).status).toBe(405);
  });

  it('links every kind of address the navigation rules tell apart, and the outside link works', async () => {
    const { body } = await get(`${svc.origin}/`);
    for (const href of [
      'href="/desktop/browser"',
      'href="/desktop/browser/?from=home"',
      `href="${svc.outside}/"`,
      'href="mailto:',
      'href="file:///',
      'href="/api/files/sample.txt"',
      'data-open="/profile"',
      `data-open="${svc.outside}/elsewhere"`,
      'data-open="mailto:',
    ])
      expect(body).toContain(href);
    const outside = await get(`${svc.outside}/elsewhere`);
    expect(outside.status).toBe(200);
    expect(outside.body).toContain('An outside site');
    expect(outside.body).toContain(STAND_IN);
    expect((await get(`${svc.outside}/api/files/sample.txt`)).status).toBe(404);
  });

  it('shows the code of an auto-pair hand-over and the desktop marker', async () => {
    const { body } = await get(`${svc.origin}/devices/pair`);
    const doc = new DOMParser().parseFromString(body, 'text/html');
    document.body.innerHTML = doc.body.innerHTML;
    const script = doc.querySelector('script')?.textContent ?? '';
    // The host may hand the code over before the page script runs (global) or after (event).
    window.__qorAutoPair = 'EARLY-1';
    new Function(script)();
    const code = () => document.getElementById('autopair-code')?.textContent;
    expect(code()).toBe('EARLY-1');
    expect(document.getElementById('autopair')?.className).toBe('on');
    window.dispatchEvent(new CustomEvent('qor:autopair', { detail: 'LATE-2' }));
    expect(code()).toBe('LATE-2');
    expect(document.getElementById('shell')?.textContent).toContain('ordinary browser');
    document.documentElement.setAttribute('data-shell', 'desktop');
    await new Promise((r) => setTimeout(r, 0));
    expect(document.getElementById('shell')?.textContent).toContain('data-shell="desktop"');
    delete window.__qorAutoPair;
  });

  it('offers the release in its folder on the update endpoint, and only its files', async () => {
    const release = mkdtempSync(join(tmpdir(), 'qor-release-'));
    const withRelease = await startService({ port: 0, release });
    try {
      const endpoint = `${withRelease.origin}/api/desktop/update/linux/x86_64/1.1.5`;
      expect((await get(endpoint)).status).toBe(204);
      expect((await get(`${svc.origin}/api/desktop/update/linux/x86_64/1.1.5`)).status).toBe(204);
      writeFileSync(join(release, 'manifest.json'), '{"version":"9.9.9"}');
      writeFileSync(join(release, 'qor.AppImage'), 'new copy');
      const manifest = await get(endpoint);
      expect([manifest.status, manifest.type, manifest.body]).toEqual([200, 'application/json', '{"version":"9.9.9"}']);
      const file = await get(`${withRelease.origin}/downloads/qor.AppImage`);
      expect([file.status, file.type, file.body]).toEqual([200, 'application/octet-stream', 'new copy']);
      for (const path of ['/downloads/manifest.json', '/downloads/..%2Fetc', '/downloads/.hidden', '/downloads/none'])
        expect((await get(withRelease.origin + path)).status, path).toBe(404);
    } finally {
      await withRelease.close();
      rmSync(release, { recursive: true });
    }
  });

  it('runs from the command line and says where it listens', async () => {
    const script = join(dirname(fileURLToPath(import.meta.url)), 'server.mjs');
    const child = spawn(process.execPath, [script, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      const line = await new Promise((resolve, reject) => {
        child.stdout.setEncoding('utf8');
        child.stdout.once('data', resolve);
        child.once('exit', (code) => reject(new Error(`exited with ${code}`)));
      });
      const origin = /on (http:\/\/127\.0\.0\.1:\d+) /.exec(line)?.[1];
      expect(origin).toBeDefined();
      expect((await get(`${origin}/devices`)).status).toBe(200);
    } finally {
      child.kill('SIGTERM');
    }
  });
});
