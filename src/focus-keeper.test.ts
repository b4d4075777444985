// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { keepFocus } from './focus-keeper.ts';

let stop = () => {};
afterEach(() => {
  stop();
  document.body.innerHTML = '';
});

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

function page(html: string) {
  document.body.innerHTML = html;
  stop = keepFocus(document.body);
  return (id: string) => document.getElementById(id)!;
}

describe('the focus keeper', () => {
  it('moves on to the next control when the focused one is removed, else the one before', async () => {
    const $ = page('<main><button id="a">a</button><div id="row"><button id="b">b</button></div><button id="c">c</button></main>');
    $('b').focus();
    $('row').remove();
    await flush();
    expect(document.activeElement?.id).toBe('c');
    $('c').remove();
    await flush();
    expect(document.activeElement?.id).toBe('a');
  });

  it('skips controls that are disabled, and lands on the new heading when everything went', async () => {
    const $ = page('<main id="m"><button id="a">a</button><button id="b" disabled>b</button></main>');
    $('a').focus();
    $('m').innerHTML = '<h1 id="h">Next</h1><button id="n">n</button>';
    await flush();
    expect(document.activeElement?.id).toBe('h');
    expect($('h').getAttribute('tabindex')).toBe('-1');
  });

  it('leaves a focus the user moved elsewhere alone', async () => {
    const $ = page('<main><button id="a">a</button><button id="b">b</button><input id="i"></main>');
    $('a').focus();
    $('i').focus();
    $('a').remove();
    await flush();
    expect(document.activeElement?.id).toBe('i');
  });
});
