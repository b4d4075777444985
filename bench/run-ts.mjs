// Runs a TypeScript entry of bench/ under plain Node: bundles it (with its
// workspace imports and valibot) the way the pages are bundled, writes the
// bundle to a temporary folder and imports it. Usage: node bench/run-ts.mjs <entry.ts> [args...]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { rolldown } from 'rolldown';

const entry = process.argv[2];
if (!entry) {
  console.error('usage: node bench/run-ts.mjs <entry.ts> [args...]');
  process.exit(2);
}

const bundle = await rolldown({ input: resolve(entry), platform: 'node', logLevel: 'warn' });
const { output } = await bundle.generate({ format: 'esm', minify: false });
await bundle.close();

const dir = mkdtempSync(join(tmpdir(), 'qor-bench-'));
try {
  const file = join(dir, 'entry.mjs');
  writeFileSync(file, output[0].code);
  const mod = await import(pathToFileURL(file).href);
  if (typeof mod.main === 'function') await mod.main(process.argv.slice(3));
} finally {
  rmSync(dir, { recursive: true, force: true });
}
