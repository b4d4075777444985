// Builds the kit gallery, serves it on 127.0.0.1, opens it in the system's
// Chromium and checks what a person would see: accessibility (axe, serious
// and critical findings fail), both themes and the system preference, reduced
// motion, the narrow layout, keyboard focus in a modal sheet, and real answers.
// Screenshots land in gallery/screenshots/ (not committed) for review.
import { createReadStream, existsSync, mkdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checklist, launchChromium } from '../../../scripts/browser-checks.mjs';
import { build } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const dist = join(here, 'dist');
const shots = join(here, 'screenshots');
const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const { check, summary } = checklist();

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

function equal(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

function serve(root) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    let file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(resolve(root) + sep) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(root, 'index.html');
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

async function open(browser, base, { theme, colorScheme = 'light', reducedMotion = 'no-preference', width = 1280 } = {}) {
  const context = await browser.newContext({
    viewport: { width, height: 900 },
    colorScheme,
    reducedMotion,
    deviceScaleFactor: 1,
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(`${base}/${theme ? `?theme=${theme}` : ''}`);
  await page.waitForSelector('[data-gallery-ready]');
  return { page, context, errors };
}

const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

async function main() {
  await build({ configFile: join(here, 'vite.config.ts'), logLevel: 'warn' });
  mkdirSync(shots, { recursive: true });
  const server = await serve(dist);
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await launchChromium();

  try {
    for (const theme of ['light', 'dark']) {
      // Emulate the opposite system preference: the attribute must win.
      const { page, context, errors } = await open(browser, base, {
        theme,
        colorScheme: theme === 'light' ? 'dark' : 'light',
      });

      await check(`${theme}: page loads without errors`, async () => {
        equal(errors, [], 'console errors');
      });

      await check(`${theme}: the theme attribute beats the system preference`, async () => {
        equal(await bodyBackground(page), theme === 'light' ? 'rgb(238, 241, 244)' : 'rgb(15, 16, 18)', 'body background');
      });

      await check(`${theme}: axe finds nothing serious or critical`, async () => {
        await page.addScriptTag({ path: axePath });
        const result = await page.evaluate(async () => {
          // eslint-disable-next-line no-undef
          const r = await axe.run(document, { resultTypes: ['violations'] });
          return r.violations.map((v) => ({
            id: v.id,
            impact: v.impact,
            help: v.help,
            nodes: v.nodes.slice(0, 3).map((n) => n.target.join(' ')),
          }));
        });
        const bad = result.filter((v) => v.impact === 'serious' || v.impact === 'critical');
        for (const v of result) console.log(`  axe ${v.impact}: ${v.id} (${v.help}) ${v.nodes.join(', ')}`);
        assert(bad.length === 0, `${bad.length} serious or critical violations`);
      });

      await check(`${theme}: screenshots`, async () => {
        await page.screenshot({ path: join(shots, `${theme}-full.png`), fullPage: true });
        for (const section of await page.$$('section[data-section]')) {
          const id = await section.getAttribute('data-section');
          await section.screenshot({ path: join(shots, `${theme}-${id}.png`) });
        }
      });
      await context.close();
    }

    await check('no theme follows the system preference', async () => {
      for (const [colorScheme, want] of [
        ['dark', 'rgb(15, 16, 18)'],
        ['light', 'rgb(238, 241, 244)'],
      ]) {
        const { page, context } = await open(browser, base, { colorScheme });
        equal(await bodyBackground(page), want, `background under ${colorScheme}`);
        const scheme = await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);
        equal(scheme, colorScheme, 'color-scheme');
        await context.close();
      }
    });

    await check('a dark wrapper inside a light page takes the dark colours', async () => {
      const { page, context } = await open(browser, base, { theme: 'light' });
      const colours = await page.evaluate(() => {
        const wrap = document.createElement('div');
        wrap.dataset.theme = 'dark';
        const inner = document.createElement('div');
        inner.className = 'qor-sheet';
        wrap.append(inner);
        document.body.append(wrap);
        return [getComputedStyle(inner).backgroundColor, getComputedStyle(inner).color];
      });
      equal(colours, ['rgb(22, 23, 26)', 'rgb(236, 236, 238)'], 'dark sheet colours');
      await context.close();
    });

    await check('sizes of the shared classes', async () => {
      const { page, context } = await open(browser, base, { theme: 'light' });
      const sizes = await page.evaluate(() => {
        const h = (sel) => Math.round(document.querySelector(sel).getBoundingClientRect().height);
        const cs = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          md: h('[data-section="primitives"] .qor-btn--primary:not(.qor-btn--lg):not(.qor-btn--block)'),
          sm: h('[data-section="primitives"] .qor-btn--sm'),
          lg: h('[data-section="primitives"] .qor-btn--lg'),
          pill: h('.qor-pill'),
          chip: h('.qor-chip:not(.qor-chip--sm)'),
          chipSm: h('.qor-chip--sm'),
          dot: h('.qor-dot'),
          sheetRadius: cs('.qor-sheet').borderTopLeftRadius,
          sheetMax: cs('.qor-sheet').maxWidth,
          code: h('.qor-pair__code'),
          thumb: h('img.qor-thumb'),
          input: h('.qor-input--code') >= 40,
        };
      });
      equal(
        sizes,
        { md: 36, sm: 32, lg: 44, pill: 24, chip: 44, chipSm: 32, dot: 6, sheetRadius: '10px', sheetMax: '448px', code: 40, thumb: 160, input: true },
        'sizes',
      );
      await context.close();
    });

    await check('motion: the pulse blinks, and everything stops under reduced motion', async () => {
      const probe = (page) =>
        page.evaluate(() => ({
          pulse: getComputedStyle(document.querySelector('.qor-dot--pulse')).animationName,
          button: getComputedStyle(document.querySelector('.qor-btn')).transitionDuration,
          sheet: getComputedStyle(document.querySelector('.qor-sheet')).animationName,
        }));
      const normal = await open(browser, base, { theme: 'light' });
      equal(await probe(normal.page), { pulse: 'qor-blink', button: '0.12s, 0.12s, 0.12s', sheet: 'qor-fade-in' }, 'normal motion');
      await normal.context.close();
      const reduced = await open(browser, base, { theme: 'light', reducedMotion: 'reduce' });
      equal(await probe(reduced.page), { pulse: 'none', button: '0s', sheet: 'none' }, 'reduced motion');
      await reduced.context.close();
    });

    await check('narrow screens stack the sheet buttons, primary on top, 44 px high', async () => {
      const { page, context } = await open(browser, base, { theme: 'light', width: 420 });
      const layout = await page.evaluate(() => {
        const actions = document.querySelector('[data-section="confirm"] .qor-sheet__actions');
        const [ghost, primary] = actions.querySelectorAll('.qor-btn');
        const a = actions.getBoundingClientRect();
        const p = primary.getBoundingClientRect();
        const g = ghost.getBoundingClientRect();
        const grant = document.querySelector('.qor-grant__actions .qor-btn').getBoundingClientRect();
        const device = getComputedStyle(document.querySelector('.qor-device__actions'));
        return {
          direction: getComputedStyle(actions).flexDirection,
          primaryOnTop: p.top < g.top,
          primaryHeight: Math.round(p.height),
          fullWidth: Math.round(p.width) === Math.round(a.width),
          grantHeight: Math.round(grant.height),
          deviceActionsRow: device.gridColumnStart === '1' && device.justifyContent === 'flex-start',
          sheetMax: getComputedStyle(document.querySelector('.qor-sheet')).maxWidth,
        };
      });
      equal(
        layout,
        {
          direction: 'column-reverse',
          primaryOnTop: true,
          primaryHeight: 44,
          fullWidth: true,
          grantHeight: 44,
          deviceActionsRow: true,
          sheetMax: 'none',
        },
        'narrow layout',
      );
      const confirm = await page.$('section[data-section="confirm"]');
      await confirm.screenshot({ path: join(shots, 'narrow-confirm.png') });
      await context.close();
    });

    await check('a modal sheet takes the focus, keeps Tab inside and answers Escape with denied', async () => {
      const { page, context } = await open(browser, base, { theme: 'light' });
      const modal = page.locator('[data-section="modal"] [role="dialog"]');
      await page.waitForFunction(() => document.activeElement?.textContent === 'Not now');
      const inModal = () => page.evaluate(() => !!document.activeElement?.closest('[data-section="modal"] [role="dialog"]'));
      assert(await inModal(), 'focus starts inside the modal sheet');
      const names = [];
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Tab');
        assert(await inModal(), `focus left the sheet after ${i + 1} Tab presses`);
        names.push(await page.evaluate(() => document.activeElement.textContent.trim().slice(0, 20)));
      }
      equal(names, ['Run script', 'merge_pdfs.py cv.pdf', 'Not now', 'Run script'], 'Tab order wraps');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      assert(await inModal(), 'Shift+Tab stays inside');
      const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineWidth);
      equal(outline, '2px', 'keyboard focus ring');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.querySelector('[data-testid="answer-log"]').textContent.includes('"status":"denied"'));
      const answer = JSON.parse(await page.locator('[data-testid="answer-log"] div').first().textContent());
      equal(Object.keys(answer).sort(), ['answeredVia', 'confirmationId', 'previewHash', 'status'], 'answer members');
      assert(/^[0-9a-f]{64}$/.test(answer.previewHash), 'hash is 64 hex digits');
      assert(await modal.locator('button:has-text("Not now")').isDisabled(), 'busy while the answer is delivered');
      await page.waitForFunction(
        () => !document.querySelector('[data-section="modal"] .qor-sheet__actions button').disabled,
        undefined,
        { timeout: 5000 },
      );
      await context.close();
    });

    await check('the pairing code field formats typing and turns the spell checker off', async () => {
      const { page, context } = await open(browser, base, { theme: 'light' });
      const field = page.locator('#g-code');
      await field.click();
      await page.keyboard.type('bcdf ghjk x');
      equal(await field.inputValue(), 'BCDF-GHJK', 'typed code');
      equal(await field.evaluate((el) => [el.spellcheck, el.getAttribute('spellcheck')]), [false, 'false'], 'spellcheck');
      await context.close();
    });
  } finally {
    await browser.close();
    server.close();
  }

  console.log(`screenshots: ${shots}`);
  process.exitCode = summary() ? 0 : 1;
}

main().catch((err) => {
  console.error(err);
  summary(1);
  process.exitCode = 1;
});
