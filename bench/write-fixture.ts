/// <reference types="node" />
// Writes the committed JSON copy of the maximal TrayState document.
import { writeFileSync, mkdirSync } from 'node:fs';
import { maximalTrayStateJson } from './tray-fixture.ts';

export function main(): void {
  mkdirSync('bench/fixtures', { recursive: true });
  const json = maximalTrayStateJson();
  writeFileSync('bench/fixtures/tray-state.maximal.json', json);
  console.log(`bench/fixtures/tray-state.maximal.json: ${json.length} bytes`);
}
