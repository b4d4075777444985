import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const read = (name: string) => readFileSync(new URL(`./${name}`, import.meta.url), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
const tokens = read('tokens.css');
const kit = read('kit.css');

/** The custom properties declared in the first rule whose selector starts with `selector`. */
function block(css: string, selector: string): Map<string, string> {
  const start = css.indexOf(selector);
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const open = css.indexOf('{', start);
  const body = css.slice(open + 1, css.indexOf('}', open));
  return new Map([...body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]));
}

describe('design tokens', () => {
  const light = block(tokens, ':root,\n:host,\n[data-theme=\'light\']');
  const darkMedia = block(tokens, ":root:not([data-theme='light'])");
  const dark = block(tokens, "[data-theme='dark'],");

  it('gives dark the same values under the attribute and under the system preference', () => {
    expect(dark.size).toBe(26);
    expect(darkMedia).toEqual(dark);
  });

  it('defines every colour in both themes', () => {
    expect([...light.keys()].sort()).toEqual([...dark.keys()].sort());
    expect(light.get('--color-accent')).toBe('#2743b5');
    expect(dark.get('--color-accent')).toBe('#93a7ff');
  });

  it('keeps the kit free of colour literals and shadows', () => {
    expect(kit).not.toMatch(/#[0-9a-f]{3,8}\b/i);
    expect(kit).not.toMatch(/\b(rgba?|hsla?|oklch|lab|lch|color)\(/i);
    expect(kit).not.toMatch(/(?<![\w-])(white|black|red|green|blue|gray|grey)(?![\w-])/i);
    expect(kit).not.toMatch(/box-shadow|text-shadow/);
  });

  it('uses only tokens that exist', () => {
    const defined = new Set([...tokens.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
    const used = new Set([...(kit + tokens).matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]));
    expect([...used].filter((name) => !defined.has(name))).toEqual([]);
  });

  it('switches motion off for users who ask for less', () => {
    const reduced = tokens.slice(tokens.indexOf('@media (prefers-reduced-motion: reduce)'));
    expect(reduced).toMatch(/transition:\s*none !important/);
    expect(reduced).toMatch(/animation:\s*none !important/);
  });
});
