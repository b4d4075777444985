import { defineConfig } from 'vitest/config';

export default defineConfig({
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  test: {
    include: ['packages/*/src/**/*.test.{ts,tsx}', 'sidecar/src/**/*.test.ts', 'src/**/*.test.{ts,tsx}', 'sim/service/**/*.test.mjs'],
    environment: 'node',
    reporters: ['default'],
  },
});
