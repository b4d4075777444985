// What the browser checks share: Debian's Chromium started headless with no
// background traffic, and a list of named checks that ends with the summary
// line the test command shows.
import { chromium } from 'playwright-core';

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
    ],
  });
}

export function checklist() {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, fn) {
      try {
        await fn();
        passed += 1;
        console.log(`ok - ${name}`);
      } catch (err) {
        failed += 1;
        console.log(`not ok - ${name}`);
        console.log(`  ${String(err?.stack ?? err).split('\n').slice(0, 6).join('\n  ')}`);
      }
    },
    // Prints "N passed, N failed" and gives whether everything passed.
    summary(alsoFailed = 0) {
      console.log(`${passed} passed, ${failed + alsoFailed} failed`);
      return failed + alsoFailed === 0;
    },
  };
}
