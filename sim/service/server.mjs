#!/usr/bin/env node
// A stand-in for the qor service's web application, for local runs and tests.
// It is NOT the service: it knows no accounts, devices or tasks. It serves the
// pages the desktop host opens and links that exercise the host's navigation
// rules, and it shows the pairing code the host hands over after a page load.
//
//   node sim/service/server.mjs --port 4280
//
// Two listeners, both on 127.0.0.1 only: the service itself on --port, and an
// "outside site" on --outside-port (default --port + 1) so that links to
// another site need no network. --port 0 picks free ports for both.
//
// With --tls <cert.pem> <key.pem> the service speaks https; with --release
// <folder> its update endpoint offers the release in that folder (its
// manifest.json, and its files under /downloads/). Without a release the
// endpoint answers 204: no update.

import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const HOST = '127.0.0.1';
const UUID = '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}';
const TASK_PATH = new RegExp(`^/projects/(${UUID})/tasks/(${UUID})/?$`);

export const SAMPLE_PROJECT = '6f1d2c3b-4a59-4e7d-8c21-0b9a8f7e6d5c';
export const SAMPLE_TASK = '0e4b7a12-93c5-4d8f-a1b6-5c2d9e8f7a30';

const NOTICE = 'This is a stand-in for the qor service, for local runs and tests. It is not the real service and keeps no data.';

const FILES = new Map([['/api/files/sample.txt', 'A sample file from the stand-in service.\n']]);
const UPDATE_PATH = /^\/api\/desktop\/update\/[^/]+\/[^/]+\/[^/]+$/;
const DOWNLOAD_PATH = /^\/downloads\/([A-Za-z0-9_-][A-Za-z0-9._-]*)$/;

const esc = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

const STYLE = `body{font:15px/1.5 system-ui,sans-serif;margin:0;color:#1b1d21;background:#fafafa}
main{max-width:720px;margin:0 auto;padding:24px}
.notice{background:#fff4d6;border:1px solid #e5c46b;border-radius:6px;padding:8px 12px}
.shell{color:#555;font-size:13px}
#autopair{display:none;background:#e3f1ff;border:1px solid #7fb2e5;border-radius:6px;padding:8px 12px}
#autopair.on{display:block}
code{font-size:18px;letter-spacing:1px}
li{margin:4px 0}`;

// Runs on every service page: reports the desktop marker and shows the code
// of an auto-pair hand-over, whether it came before or after this script.
const PAGE_SCRIPT = `(function(){
var shell=document.getElementById('shell');
function mark(){var v=document.documentElement.getAttribute('data-shell');shell.textContent=v?'Opened in the qor desktop app (data-shell="'+v+'").':'Opened in an ordinary browser (no data-shell marker).'}
mark();new MutationObserver(mark).observe(document.documentElement,{attributes:true,attributeFilter:['data-shell']});
var box=document.getElementById('autopair'),out=document.getElementById('autopair-code');
function show(code){if(typeof code!=='string'||!code)return;out.textContent=code;box.className='on'}
show(window.__qorAutoPair);
window.addEventListener('qor:autopair',function(e){show(e.detail)});
var ws=document.querySelectorAll('[data-open]');
for(var i=0;i<ws.length;i++)ws[i].addEventListener('click',function(e){window.open(e.currentTarget.getAttribute('data-open'))});
})();`;

function page(title, body) {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>${esc(title)} · qor (stand-in)</title><style>${STYLE}</style></head>
<body><main>
<p class="notice" role="note">${esc(NOTICE)}</p>
<p class="shell" id="shell"></p>
<div id="autopair" role="status">Pairing code handed over by the desktop app: <code id="autopair-code"></code></div>
<h1>${esc(title)}</h1>
${body}
<p><a href="/">Home</a></p>
</main><script>${PAGE_SCRIPT}</script></body></html>
`;
}

function home(outside) {
  const task = `/projects/${SAMPLE_PROJECT}/tasks/${SAMPLE_TASK}`;
  return page(
    'qor',
    `<h2>Service pages</h2>
<ul>
<li><a href="/devices">Devices</a></li>
<li><a href="/devices/pair">Pair a device</a></li>
<li><a href="/profile">Profile</a></li>
<li><a href="${task}">A sample task</a></li>
<li><a href="/ask-about-page?project=${SAMPLE_PROJECT}">Ask about the page</a></li>
<li><a href="/api/files/sample.txt">A service file (shown through the file viewer)</a></li>
<li><a href="/api/files/sample.txt" download>The same file as a download</a></li>
</ul>
<h2>Links for the desktop app's navigation rules</h2>
<ul>
<li><a href="/desktop/browser">Open or close the browser panel</a></li>
<li><a href="/desktop/browser/?from=home">The browser panel link with a trailing slash and a query</a></li>
<li><a href="${esc(outside)}/">An outside site (opens in the browser panel)</a></li>
<li><a href="mailto:someone@example.invalid">Write an email (mailto:)</a></li>
<li><a href="file:///etc/hostname">A local file (file:, refused)</a></li>
<li><a href="ms-settings:privacy-location">Location settings (ms-settings:)</a></li>
</ul>
<h2>Windows opened by the page</h2>
<p>
<button type="button" data-open="/profile">window.open a service page</button>
<button type="button" data-open="${esc(outside)}/elsewhere">window.open an outside site</button>
<button type="button" data-open="mailto:someone@example.invalid">window.open a mailto: address</button>
</p>`,
  );
}

function servicePage(url, outside) {
  const path = url.pathname;
  if (path === '/') return home(outside);
  if (path === '/devices')
    return page('Devices', '<p>No real devices: this stand-in keeps none.</p><p><a href="/devices/pair">Pair a device</a></p>');
  if (path === '/devices/pair') {
    const code = url.searchParams.get('code');
    const typed = code ? `<p>Code in the address: <code id="query-code">${esc(code)}</code></p>` : '<p>No code in the address.</p>';
    return page(
      'Pair a device',
      `${typed}<p>The desktop app hands its code to this page after it loads; it shows above when it arrives.</p>`,
    );
  }
  if (path === '/profile') return page('Profile', '<p>A stand-in profile. Nothing here is stored.</p>');
  const task = TASK_PATH.exec(path);
  if (task)
    return page(
      'Task',
      `<p>Project <code>${esc(task[1])}</code></p><p>Task <code>${esc(task[2])}</code></p><p><a href="/desktop/browser">Open or close the browser panel</a></p>`,
    );
  if (path === '/ask-about-page') {
    const project = url.searchParams.get('project');
    return page('Ask about the page', project ? `<p>Project <code>${esc(project)}</code></p>` : '<p>No project given.</p>');
  }
  if (path === '/files/view') {
    const src = url.searchParams.get('src') ?? '';
    const known = FILES.has(src);
    return page(
      'File viewer',
      `<p>File <code>${esc(src || '(none)')}</code></p>` +
        (known ? `<pre>${esc(FILES.get(src))}</pre>` : '<p>This stand-in has no such file.</p>'),
    );
  }
  return null;
}

function outsidePage(url, service) {
  if (url.pathname !== '/' && url.pathname !== '/elsewhere') return null;
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>An outside site (stand-in)</title><style>${STYLE}</style></head>
<body><main>
<p class="notice" role="note">${esc(NOTICE)} This page stands for a site of someone else.</p>
<h1>An outside site</h1>
<p>Path <code>${esc(url.pathname)}</code></p>
<ul><li><a href="/elsewhere">Another page of this site</a></li><li><a href="${esc(service)}/">Back to the service</a></li></ul>
</main></body></html>
`;
}

function send(res, status, type, body, head) {
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
  });
  res.end(head ? undefined : body);
}

// The update endpoint and the release's files, read at each request so that
// a test can change the release while the service runs.
function releaseAnswer(path, release) {
  const read = (name) => {
    try {
      return readFileSync(join(release, name));
    } catch {
      return null;
    }
  };
  if (UPDATE_PATH.test(path)) {
    const manifest = release === undefined ? null : read('manifest.json');
    return { status: manifest === null ? 204 : 200, type: 'application/json', body: manifest ?? '' };
  }
  const download = DOWNLOAD_PATH.exec(path);
  if (download && release !== undefined && download[1] !== 'manifest.json') {
    const bytes = read(download[1]);
    if (bytes !== null) return { status: 200, type: 'application/octet-stream', body: bytes };
  }
  return null;
}

function handler(render) {
  return (req, res) => {
    const head = req.method === 'HEAD';
    if (req.method !== 'GET' && !head) {
      res.setHeader('Allow', 'GET, HEAD');
      return send(res, 405, 'text/plain; charset=utf-8', 'method not allowed\n', head);
    }
    let url;
    try {
      url = new URL(req.url ?? '/', 'http://stand-in');
    } catch {
      return send(res, 400, 'text/plain; charset=utf-8', 'bad request\n', head);
    }
    const file = FILES.get(url.pathname);
    if (file !== undefined && render.files) return send(res, 200, 'text/plain; charset=utf-8', file, head);
    const released = render.files ? releaseAnswer(url.pathname, render.release) : null;
    if (released) return send(res, released.status, released.type, released.body, head);
    const html = render(url);
    if (html === null) return send(res, 404, 'text/html; charset=utf-8', page('Not found', '<p>This stand-in has no such page.</p>'), head);
    send(res, 200, 'text/html; charset=utf-8', html, head);
  };
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

/**
 * Starts both listeners. Gives their origins and a close function.
 * @param {{ port?: number, outsidePort?: number, tls?: { cert: string, key: string }, release?: string }} [opts]
 */
export async function startService({ port = 4280, outsidePort, tls, release } = {}) {
  let origin = '';
  let outside = '';
  const serviceRender = Object.assign((url) => servicePage(url, outside), { files: true, release });
  const service = tls
    ? createTlsServer({ cert: readFileSync(tls.cert), key: readFileSync(tls.key) }, handler(serviceRender))
    : createServer(handler(serviceRender));
  const other = createServer(handler((url) => outsidePage(url, origin)));
  const servicePort = await listen(service, port);
  origin = `${tls ? 'https' : 'http'}://${HOST}:${servicePort}`;
  const otherPort = await listen(other, outsidePort ?? (port === 0 ? 0 : servicePort + 1)).catch((e) => {
    service.close();
    throw e;
  });
  outside = `http://${HOST}:${otherPort}`;
  const close = () =>
    Promise.all([service, other].map((s) => new Promise((r) => (s.closeAllConnections(), s.close(() => r())))));
  return { origin, outside, close };
}

function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--help' || a === '-h') opts.help = true;
    else if (a === '--port' || a === '--outside-port') {
      const n = Number(argv[++i]);
      if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`${a} needs a port number`);
      opts[a === '--port' ? 'port' : 'outsidePort'] = n;
    } else if (a === '--tls') {
      const [cert, key] = [argv[++i], argv[++i]];
      if (!cert || !key) throw new Error('--tls needs a certificate file and a key file');
      opts.tls = { cert, key };
    } else if (a === '--release') {
      if (!argv[i + 1]) throw new Error('--release needs a folder');
      opts.release = argv[++i];
    } else throw new Error(`unknown argument ${a}`);
  }
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`server.mjs: ${e.message}`);
    process.exit(2);
  }
  if (opts.help) {
    console.log(`qor service stand-in: ${NOTICE}\n\nUsage: node sim/service/server.mjs [--port N] [--outside-port M]\n` +
      '         [--tls CERT.pem KEY.pem] [--release FOLDER]\n' +
      'Serves the service on 127.0.0.1:N (default 4280) and an outside site on 127.0.0.1:M (default N+1);\n' +
      'with --tls over https, with --release offering the update in FOLDER (manifest.json and its files).');
    return;
  }
  const { origin, outside, close } = await startService(opts);
  console.log(`qor service stand-in on ${origin} (outside site ${outside})`);
  const stop = () => close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main();
