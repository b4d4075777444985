// Builds the desktop pages, serves dist/ on 127.0.0.1 the way the host serves
// them (its content security policy as a header, unknown paths answered with
// index.html) and opens them in the system's Chromium with the preview bridge:
// nothing the policy blocks, every route shows its screen, the theme follows
// the system preference, and navigating writes the fragment.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checklist, launchChromium } from '../../scripts/browser-checks.mjs';
import { build } from 'vite';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const dist = join(repo, 'dist');

// The host's header policy for its own pages.
const CSP = "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src ipc:";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.map': 'application/json' };

const { check, summary } = checklist();
function equal(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected))
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

function serve() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
    let file = join(dist, path);
    if (!file.startsWith(dist + sep)) file = join(dist, 'index.html');
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = join(dist, 'index.html');
      body = await readFile(file);
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

await build({ configFile: join(repo, 'pages.vite.config.ts'), logLevel: 'warn' });
const server = await serve();
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await launchChromium();

try {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });

  await check('index.html carries no inline script or style and links its assets by root paths', async () => {
    const html = await readFile(join(dist, 'index.html'), 'utf8');
    equal(/<script(?![^>]*\bsrc=)[^>]*>/.test(html), false, 'inline script');
    equal(/<style/.test(html), false, 'inline style element');
    equal([...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1].startsWith('/assets/')), [true, true], 'asset links');
  });

  for (const [hash, screen] of [
    ['', 'sheet'],
    ['#activity', 'activity'],
    ['#/settings', 'settings'],
    ['#browserbar', 'browserbar'],
  ]) {
    await check(`the fragment "${hash}" shows the ${screen} screen under the host's policy`, async () => {
      await page.goto(`${base}/index.html${hash}`);
      await page.waitForSelector('[data-screen]');
      equal(await page.getAttribute('[data-screen]', 'data-screen'), screen, 'screen');
      equal(await page.evaluate(() => window.__violations), [], 'policy violations');
    });
  }

  await check('an unknown path reaches the same page', async () => {
    await page.goto(`${base}/no/such/page`);
    await page.waitForSelector('[data-screen]');
  });

  await check('the "system" theme follows the system preference while the page is open', async () => {
    await page.emulateMedia({ colorScheme: 'light' });
    await page.goto(`${base}/index.html`);
    await page.waitForSelector('[data-screen]');
    equal(await page.getAttribute('html', 'data-theme'), 'light', 'light');
    const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    if (light === dark) throw new Error(`the background did not change with the theme (${light})`);
  });

  await check('the navigation writes the fragment and marks the current screen', async () => {
    await page.goto(`${base}/index.html`);
    await page.getByRole('button', { name: 'Settings' }).click();
    equal(await page.evaluate(() => location.hash), '#settings', 'fragment');
    equal(await page.getByRole('button', { name: 'Settings' }).getAttribute('aria-current'), 'page', 'aria-current');
  });

  await check('no script errors on the way', async () => equal(errors, [], 'console errors'));
} finally {
  await browser.close();
  server.close();
}

console.log('');
process.exit(summary() ? 0 : 1);
