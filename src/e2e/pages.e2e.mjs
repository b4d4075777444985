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

// Every screen the pages have, as a sample of the preview bridge and a route,
// and the states that only a step on the page brings (a failure, a notice, a
// note), reached through the preview bridge the page leaves on itself.
const preview = (page, fn, arg) => page.evaluate(fn, arg);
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
  [
    'sheet-notices-offline',
    '',
    '',
    async (page) => {
      await preview(page, async () => {
        const p = window.__QOR_PREVIEW__;
        p.notify(['keyring', 'tray']);
        p.emit({ ...(await p.getState()), relay: { state: 'reconnecting', since: Date.now() - 120_000 } });
      });
      await page.getByText('This computer is offline.', { exact: false }).waitFor();
    },
  ],
  [
    'sheet-folder-failed',
    '',
    '',
    async (page) => {
      await preview(page, () => window.__QOR_PREVIEW__.refuse('open_task_folder', 'the task folder does not exist'));
      await page.getByRole('button', { name: 'Open task folder: Find my latest CV' }).click();
      await page.getByRole('alert').waitFor();
    },
  ],
  [
    'sheet-answer-too-long',
    '?sample=question',
    '',
    async (page) => {
      await preview(page, async () => {
        const p = window.__QOR_PREVIEW__;
        const s = await p.getState();
        const [item] = s.pending;
        p.emit({ ...s, pending: [{ ...item, request: { ...item.request, preview: { ...item.request.preview, freeText: true } } }] });
      });
      await page.getByRole('textbox', { name: 'Your answer' }).fill('x'.repeat(2012));
      await page.getByText('12 characters too many').waitFor();
    },
  ],
  [
    'settings-linux-no-keyring',
    '?platform=linux',
    '#settings',
    async (page) => {
      await preview(page, async () => {
        const p = window.__QOR_PREVIEW__;
        const { device: _device, ...s } = await p.getState();
        p.notify(['keyring']);
        p.emit({ ...s, identity: { store: 'keychain', ok: false } });
      });
      await page.getByText("qor cannot reach your system keyring, so it cannot read this device's key now.").waitFor();
    },
  ],
  [
    'settings-sign-in',
    '',
    '#settings',
    async (page) => {
      await page.getByRole('switch', { name: 'Start qor when you sign in', checked: true }).waitFor();
    },
  ],
  [
    'settings-sign-in-failed',
    '',
    '#settings',
    async (page) => {
      await preview(page, () => window.__QOR_PREVIEW__.refuse('sign_in_start_set', 'the disk is full'));
      const sw = page.getByRole('switch', { name: 'Start qor when you sign in' });
      await sw.click();
      await page.getByText('qor could not change how it starts. Try again.').waitFor();
      if (!(await sw.isChecked())) throw new Error('a failed change moved the switch');
    },
  ],
  [
    'wizard-failed',
    '?sample=wizard',
    '',
    async (page) => {
      await preview(page, () => window.__QOR_PREVIEW__.refuse('settings_set', 'not a folder root'));
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('alert').waitFor();
    },
  ],
  [
    'browserbar-note',
    '',
    '#browserbar',
    async (page) => {
      await page.getByRole('textbox', { name: 'Address' }).fill('https://jobs.example.org/42');
      await page.getByRole('button', { name: 'Ask qor' }).click();
      await page.getByText('Ask qor about it on the left.').waitFor();
    },
  ],
  [
    'browserbar-signin-failed',
    '',
    '#browserbar',
    async (page) => {
      await preview(page, async () => {
        const p = window.__QOR_PREVIEW__;
        p.refuse('panel_action', '');
        p.emit({ ...(await p.getState()), browser: { signingIn: true } });
      });
      await page.getByRole('button', { name: "I've signed in" }).click();
      await page.getByText('That did not work. Try again.').waitFor();
    },
  ],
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
      for (const [name, query, hash, setup] of SCREENS) {
        await check(`${colorScheme}: ${name} at 420 px passes axe and fits the sheet`, async () => {
          await page.goto(`${base}/index.html${query}${hash}`);
          await page.waitForSelector('[data-screen]');
          if (setup) await setup(page);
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

/** What has the keyboard focus: its tag and its accessible name as the page gives it. */
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'nothing';
    return `${el.tagName.toLowerCase()}: ${el.getAttribute('aria-label') || el.labels?.[0]?.textContent.trim() || el.textContent.trim()}`;
  });
}

/** Waits until the focus is on `want` (as `focused` words it), and says where it is otherwise. */
async function focusOn(page, want, what) {
  try {
    await page.waitForFunction(
      (w) => {
        const el = document.activeElement;
        const got = !el || el === document.body ? 'nothing' : `${el.tagName.toLowerCase()}: ${el.getAttribute('aria-label') || el.labels?.[0]?.textContent.trim() || el.textContent.trim()}`;
        return got === w;
      },
      want,
      { timeout: 8000 },
    );
  } catch {
    throw new Error(`${what}: the focus is on ${await focused(page)}, not ${want}`);
  }
}

/** Moves the preview's document along, as vovi would. */
function emit(page, change) {
  return page.evaluate(async (c) => {
    const p = window.__QOR_PREVIEW__;
    p.emit({ ...(await p.getState()), ...c });
  }, change);
}

/** Marks a live region, so that a check can tell whether the same element is still there later. */
function markLive(page, selector) {
  return page.evaluate((sel) => void (document.querySelector(sel).dataset.checkMark = 'kept'), selector);
}

function liveText(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    return el ? `${el.dataset.checkMark ?? 'new'}: ${el.textContent}` : 'gone';
  }, selector);
}

async function focusWalk(context, base) {
  const page = await context.newPage();
  try {
    await check('keyboard only: pairing by code and back, then Done, move the focus to each new heading', async () => {
      await page.goto(`${base}/index.html?sample=unpaired`);
      await page.getByRole('button', { name: 'Use a code instead' }).focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.qor-pair[data-stage="code"]');
      await focusOn(page, 'h1: Pair this device with qor', 'after Use a code instead');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      equal(await focused(page), 'button: Cancel', 'Cancel reached');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.desk-pair');
      await focusOn(page, 'h1: Pair this device with qor', 'after Cancel');
      // The service approves: the approved stage, then Done leads into the wizard.
      await emit(page, { pairing: { stage: 'code', userCode: 'BCDF-GHJK' } });
      await page.getByRole('button', { name: 'Cancel' }).focus();
      await emit(page, { pairing: { stage: 'approved' }, settings: { roots: [], wizardDone: false } });
      await focusOn(page, 'h1: Pair this device with qor', 'on the approved stage');
      await page.keyboard.press('Tab');
      equal(await focused(page), 'button: Done', 'Done reached');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-screen="wizard"]');
      await focusOn(page, 'h1: Set up qor on this computer', 'after Done');
    });

    await check('keyboard only: Stop gives the focus to the next task, Save folders to the next control', async () => {
      await page.goto(`${base}/index.html?sample=busy`);
      await page.getByRole('button', { name: 'Stop: Find my latest CV' }).focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-task="2c7f4e19-6a3b-4f5d-8e21-9b0a7c6d5e43"]', { state: 'detached' });
      await focusOn(page, 'button: Hand back to qor: Sort my receipts', 'after Stop');
      // Take over keeps the focus while its call is out and after.
      await page.keyboard.press('Enter');
      await page.getByRole('button', { name: 'Take over: Sort my receipts' }).waitFor();
      equal(await focused(page), 'button: Take over: Sort my receipts', 'after Hand back');

      await page.goto(`${base}/index.html#settings`);
      await page.getByRole('checkbox', { name: /Desktop/ }).focus();
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Save folders' }).focus();
      await page.keyboard.press('Enter');
      await page.getByText('Folders saved.').waitFor();
      await focusOn(page, 'input: Start qor when you sign in', 'after Save folders');
    });

    await check('keyboard only: the wizard, done, hands the focus to the tasks screen', async () => {
      await page.goto(`${base}/index.html?sample=wizard`);
      await page.getByRole('button', { name: 'Continue' }).focus();
      await page.keyboard.press('Enter');
      await focusOn(page, 'h2: qor is ready on this computer', 'step 2');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-screen="sheet"]');
      await focusOn(page, 'button: Tasks', 'on the tasks screen');
    });

    await check('keyboard only: a bar action gives way to its note and comes back; signing in and out keep the focus', async () => {
      await page.goto(`${base}/index.html#browserbar`);
      await page.getByRole('textbox', { name: 'Address' }).fill('https://jobs.example.org/42');
      await page.getByRole('button', { name: 'Ask qor' }).focus();
      await markLive(page, '.bbar [role="status"]');
      await page.keyboard.press('Enter');
      await focusOn(page, 'span: Ask qor about it on the left.', 'on the note');
      equal(await liveText(page, '.bbar [role="status"]'), 'kept: Ask qor about it on the left.', 'the bar\'s live region');
      await focusOn(page, 'button: Ask qor', 'when the note goes');

      await emit(page, { browser: { signingIn: true } });
      await focusOn(page, "button: I've signed in", 'signing in');
      equal(await liveText(page, '.bbar [role="status"]'), 'kept: Sign in here. qor is not controlling this browser while you do.', 'live region while signing in');
      await emit(page, { browser: { signingIn: false } });
      await focusOn(page, 'button: Back', 'signed in');
    });

    await check('the notices are announced by changing the text of a live region already in the page', async () => {
      await page.goto(`${base}/index.html`);
      await page.waitForSelector('[data-screen="sheet"]');
      await markLive(page, '.desk-notices[role="status"]');
      await page.evaluate(() => window.__QOR_PREVIEW__.notify(['tray']));
      await page.getByText('Your desktop shows no tray icons.', { exact: false }).waitFor();
      equal(
        await liveText(page, '.desk-notices[role="status"]'),
        'kept: Your desktop shows no tray icons. To come back here, open qor again from your applications.',
        'notices',
      );
    });
  } finally {
    await page.close();
  }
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

    await focusWalk(context, base);
  } finally {
    await context.close();
  }
}
