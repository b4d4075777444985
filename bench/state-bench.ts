// Page-side hot paths: validating a maximal state document as the pages do,
// and hashing a large confirmation preview as the confirm sheet does while it
// renders. Run with `npm run bench:pages`; prints a human line and a JSON line
// per figure. A JSON.parse of the same document is printed as a floor.
import * as v from 'valibot';
import { canonicalHash, jcs, sha256, utf8Encode } from '@qor/protocol';
import { DesktopTrayState } from '@qor/sidecar';
import { largePreview, maximalTrayStateJson } from './tray-fixture.ts';

interface Timing {
  opsPerSec: number;
  msPerOp: number;
}

/** Runs `fn` in rounds until `budgetMs` has passed (after a warm-up) and gives the best round's rate. */
function measure(fn: () => unknown, budgetMs = 1500, roundMs = 100): Timing {
  const warmEnd = performance.now() + 300;
  while (performance.now() < warmEnd) fn();
  let best = Infinity;
  const end = performance.now() + budgetMs;
  while (performance.now() < end) {
    let n = 0;
    const t0 = performance.now();
    let t1 = t0;
    while (t1 - t0 < roundMs) {
      fn();
      n++;
      t1 = performance.now();
    }
    best = Math.min(best, (t1 - t0) / n);
  }
  return { opsPerSec: 1000 / best, msPerOp: best };
}

const round = (x: number, digits = 3) => Number(x.toPrecision(digits));

export function main(): void {
  const text = maximalTrayStateJson();
  const doc: unknown = JSON.parse(text);
  const check = v.safeParse(DesktopTrayState, doc);
  if (!check.success) throw new Error('fixture does not validate: ' + JSON.stringify(check.issues[0]?.message));

  const validate = measure(() => v.parse(DesktopTrayState, doc));
  console.log(`state-validate maximal: ${round(validate.opsPerSec)} docs/s, ${round(validate.msPerOp)} ms/doc (${text.length} bytes of JSON)`);
  console.log(JSON.stringify({ bench: 'state-validate', variant: 'maximal', docsps: round(validate.opsPerSec), ms: round(validate.msPerOp) }));

  const parse = measure(() => JSON.parse(text));
  console.log(`json-parse maximal (floor): ${round(parse.opsPerSec)} docs/s, ${round(parse.msPerOp)} ms/doc`);
  console.log(JSON.stringify({ bench: 'json-parse', variant: 'maximal', docsps: round(parse.opsPerSec), ms: round(parse.msPerOp) }));

  const preview = largePreview();
  const bytes = utf8Encode(jcs(preview)).length;
  const mb = bytes / 1e6;
  const hash = measure(() => canonicalHash(preview));
  console.log(`canonical-hash large preview (${bytes} bytes): ${round(mb / (hash.msPerOp / 1000))} MB/s, ${round(hash.msPerOp)} ms/hash`);
  console.log(JSON.stringify({ bench: 'canonical-hash', variant: 'large-preview', bytes, mbps: round(mb / (hash.msPerOp / 1000)), ms: round(hash.msPerOp) }));

  const canon = measure(() => jcs(preview));
  console.log(`jcs large preview: ${round(mb / (canon.msPerOp / 1000))} MB/s`);
  console.log(JSON.stringify({ bench: 'jcs', variant: 'large-preview', bytes, mbps: round(mb / (canon.msPerOp / 1000)), ms: round(canon.msPerOp) }));

  const raw = utf8Encode(jcs(preview));
  const sha = measure(() => sha256(raw));
  console.log(`sha256 raw bytes: ${round(mb / (sha.msPerOp / 1000))} MB/s`);
  console.log(JSON.stringify({ bench: 'sha256', variant: 'large-preview', bytes, mbps: round(mb / (sha.msPerOp / 1000)), ms: round(sha.msPerOp) }));
}
