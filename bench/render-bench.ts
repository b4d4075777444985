// The page half of a state document's trip to the screen: from the text the
// host hands the sheet's listener to the tray sheet rendered in the DOM, over
// a few hundred maximal documents. Run with `npm run bench:render`; prints
// median and 99th percentile next to validation alone as a floor. The host
// half (vovi's write to the listener) is measured in the host. The DOM here
// is happy-dom's, not the webview's: layout and paint are not in the figure.
import { DesktopTrayState } from '@qor/sidecar';
import { Window } from 'happy-dom';
import { h, render } from 'preact';
import * as v from 'valibot';
import { App } from '../src/App.tsx';
import { mockBridge, parseState } from '../src/bridge.ts';
import { maximalTrayStateJson } from './tray-fixture.ts';

const DOCUMENTS = 400;
const WARM_UP = 100;

const pct = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]!;
const round = (x: number) => Number(x.toPrecision(3));

export async function main(): Promise<void> {
  const win = new Window({ url: 'http://127.0.0.1/', width: 420, height: 760 });
  // The pages read these from the global object, as in a browser.
  Object.assign(globalThis, {
    window: win,
    document: win.document,
    location: win.location,
    history: win.history,
    addEventListener: win.addEventListener.bind(win),
    removeEventListener: win.removeEventListener.bind(win),
    requestAnimationFrame: (f: FrameRequestCallback) => setTimeout(() => f(performance.now()), 0),
    cancelAnimationFrame: (t: number) => clearTimeout(t),
  });

  // Two maximal documents told apart by a task's line, so every one renders a change.
  const base = JSON.parse(maximalTrayStateJson());
  base.settings.wizardDone = true;
  base.pairing = { stage: 'approved' };
  const texts = [0, 1].map((i) => {
    const d = structuredClone(base);
    d.tasks[0].task.statusLine = `Document ${i}`;
    return JSON.stringify(d);
  });

  const bridge = mockBridge(JSON.parse(texts[1]!));
  const root = win.document.createElement('div');
  win.document.body.append(root);
  render(h(App, { bridge }), root as unknown as Element);
  // Effects (the subscription) run after the next frame, or 100 ms without one.
  await new Promise((r) => setTimeout(r, 200));
  const line = () => root.querySelector('.qor-status__text')?.textContent;
  if (line() !== 'Document 1') throw new Error(`the sheet did not render: ${root.innerHTML.slice(0, 300)}`);

  const took: number[] = [];
  const validateOnly: number[] = [];
  for (let i = 0; i < WARM_UP + DOCUMENTS; i++) {
    const text = texts[i % 2]!;
    const want = `Document ${i % 2}`;
    const t0 = performance.now();
    bridge.emit(JSON.parse(text));
    // Preact renders hook updates on the next microtask turn; wait for the DOM to show the document.
    while (line() !== want) await Promise.resolve();
    const rendered = performance.now() - t0;

    const t1 = performance.now();
    v.parse(DesktopTrayState, JSON.parse(text));
    const validated = performance.now() - t1;
    if (i < WARM_UP) continue;
    took.push(rendered);
    validateOnly.push(validated);
    if (parseState(JSON.parse(text)) === undefined) throw new Error('fixture does not validate');
  }
  for (const [name, xs] of [
    ['sheet-render', took],
    ['state-validate', validateOnly],
  ] as const) {
    const sorted = [...xs].sort((a, b) => a - b);
    const median = round(pct(sorted, 50));
    const p99 = round(pct(sorted, 99));
    console.log(`${name} maximal, ${DOCUMENTS} documents: median ${median} ms, p99 ${p99} ms`);
    console.log(JSON.stringify({ bench: name, variant: 'maximal', documents: DOCUMENTS, medianMs: median, p99Ms: p99 }));
  }
  await win.happyDOM.close();
}
