// Builds the desktop pages, serves dist/ on 127.0.0.1 the way the host serves
// them (its content security policy as a header, unknown paths answered with
// index.html) and opens them in the system's Chromium with the preview bridge:
// nothing the policy blocks, every route shows its screen, the theme follows
// the system preference, and navigating writes the fragment. Then every
// screen in both themes at the sheet's 420 px: axe (serious and critical
// findings fail), nothing wider than the sheet, a keyboard-only walk, and
// screenshots in src/e2e/screenshots/ (not committed) for review.
import { mkdir, readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checklist, launchChromium } from '../../scripts/browser-checks.mjs';
import { build } from 'vite';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const dist = join(repo, 'dist');
const shots = join(repo, 'src', 'e2e', 'screenshots');
const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// The host's header policy for its own pages.
const CSP = "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src ipc:";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.map': 'application/json' };

// Every screen the pages have, as a sample of the preview bridge and a route.
const SCREENS = [
  ['sheet', '', ''],
  ['sheet-busy', '?sample=busy', ''],
  ['sheet-question', '?sample=question', ''],
  ['activity', '', '#activity'],
  ['settings', '', '#settings'],
  ['wizard', '?sample=wizard', ''],
  ['pairing', '?sample=unpaired', ''],
  ['pairing-removed', '?sample=removed', ''],
  ['pairing-code', '?sample=code', ''],
  ['browserbar', '', '#browserbar'],
];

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

  await screens(browser, base);
  await keyboardWalk(browser, base);
} finally {
  await browser.close();
  server.close();
}

console.log('');
process.exit(summary() ? 0 : 1);

async function screens(browser, base) {
  await mkdir(shots, { recursive: true });
  for (const colorScheme of ['light', 'dark']) {
    // axe is injected as a script of its own, which the page policy refuses.
    const context = await browser.newContext({ viewport: { width: 420, height: 760 }, colorScheme, bypassCSP: true, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      for (const [name, query, hash] of SCREENS) {
        await check(`${colorScheme}: ${name} at 420 px passes axe and fits the sheet`, async () => {
          await page.goto(`${base}/index.html${query}${hash}`);
          await page.waitForSelector('[data-screen]');
          equal(await page.getAttribute('html', 'data-theme'), colorScheme, 'theme');
          const wide = await page.evaluate(() => document.documentElement.scrollWidth);
          if (wide > 420) throw new Error(`the page is ${wide} px wide`);
          await page.addScriptTag({ path: axePath });
          const found = await page.evaluate(async () => {
            const r = await window.axe.run(document, { resultTypes: ['violations'] });
            return r.violations
              .filter((v) => v.impact === 'serious' || v.impact === 'critical')
              .map((v) => `${v.impact}: ${v.id} ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
          });
          await page.screenshot({ path: join(shots, `${colorScheme}-${name}.png`), fullPage: true });
          equal(found, [], 'axe findings');
          equal(errors, [], 'script errors');
        });
      }
    } finally {
      await context.close();
    }
  }
}

/** Tabs forward from the top of the page and gives the accessible names it stops at. */
async function tabStops(page, count) {
  const names = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press('Tab');
    names.push(
      await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return '';
        return el.getAttribute('aria-label') || (el.labels?.[0]?.textContent ?? '') || el.textContent.trim();
      }),
    );
  }
  return names;
}

async function keyboardWalk(browser, base) {
  const context = await browser.newContext({ viewport: { width: 420, height: 760 } });
  const page = await context.newPage();
  try {
    await check('keyboard only: the sheet, its confirmation and the navigation', async () => {
      await page.goto(`${base}/index.html?sample=question`);
      await page.waitForSelector('[data-screen="sheet"]');
      equal(await tabStops(page, 3), ['Tasks', 'Activity', 'Settings'], 'navigation first');
      // Choose the second answer with the arrow keys and send it with Enter.
      const first = page.getByRole('radio').first();
      await first.focus();
      await page.keyboard.press('ArrowDown');
      equal(await page.getByRole('radio', { name: 'cv-2024-final.pdf' }).isChecked(), true, 'arrow chooses');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      equal(await page.evaluate(() => document.activeElement?.textContent), 'Answer', 'primary reached');
      await page.keyboard.press('Enter');
      // Answered: the preview moves the confirmation on and the sheet goes.
      await page.waitForSelector('.qor-sheet', { state: 'detached' });
      // Into Settings by keyboard, where a folder box is ticked with Space.
      await page.goto(`${base}/index.html`);
      await page.waitForSelector('[data-screen="sheet"]');
      equal(await tabStops(page, 3), ['Tasks', 'Activity', 'Settings'], 'to Settings');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-screen="settings"]');
      equal(await page.evaluate(() => location.hash), '#settings', 'fragment');
      const save = page.getByRole('button', { name: 'Save folders' });
      equal(await save.isDisabled(), true, 'nothing to save yet');
      await page.getByRole('checkbox', { name: /Desktop/ }).focus();
      await page.keyboard.press('Space');
      equal(await save.isDisabled(), false, 'a change to save');
      await save.focus();
      await page.keyboard.press('Enter');
      await page.getByText('Folders saved.').waitFor();
    });

    await check('keyboard only: the wizard from first folder to done', async () => {
      await page.goto(`${base}/index.html?sample=wizard`);
      await page.waitForSelector('[data-screen="wizard"]');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Space');
      await page.getByText('Allow qor to find files in Desktop, Downloads?').waitFor();
      for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
      equal(await page.evaluate(() => document.activeElement?.textContent), 'Continue', 'Continue reached');
      await page.keyboard.press('Enter');
      await page.getByText('Step 2 of 2').waitFor();
      // Step 2 takes the focus on its heading, so the next Tab reaches Done.
      await page.waitForFunction(() => document.activeElement?.textContent === 'qor is ready on this computer');
      await page.keyboard.press('Tab');
      equal(await page.evaluate(() => document.activeElement?.textContent), 'Done', 'Done reached');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-screen="sheet"]');
    });

    await check('keyboard only: the browser bar reaches every control in order', async () => {
      await page.goto(`${base}/index.html#browserbar`);
      await page.waitForSelector('[data-screen="browserbar"]');
      equal(await tabStops(page, 5), ['Back', 'Forward', 'Reload', 'Address', 'Close the browser'], 'tab order');
    });
  } finally {
    await context.close();
  }
}
