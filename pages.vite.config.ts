// Builds the desktop pages (src/index.html) into dist/, which the host embeds
// and serves from its own scheme: root asset paths, no inline script, and
// no asset turned into a data: address the page policy would refuse.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

export default defineConfig({
  root: here('./src'),
  // Root paths, so the index page served for an unknown deeper path still finds its assets.
  base: '/',
  logLevel: 'warn',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  server: { host: '127.0.0.1', strictPort: false },
  preview: { host: '127.0.0.1' },
  build: {
    outDir: here('./dist'),
    emptyOutDir: true,
    target: 'es2022',
    // Written for debugging but not named in the bundle: the host stores no maps.
    sourcemap: 'hidden',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
