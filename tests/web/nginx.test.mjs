// The page as a host puts it online: Debian's nginx, started by the test
// run as its child with a configuration of its own (its own prefix, logs
// and temporary folders, a loopback port), serving build/web under
// /shows/quellbrook/ through the lines docs/web.md gives. In each engine:
// the page plays, its files went out compressed and were decoded; Chromium
// finds it installable; after the first visit a reload with the server
// gone plays (where the engine runs service workers); and a rebuilt page,
// copied over the old one with old file times, is what the next visit
// gets, the old build's kept files deleted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { root, build, engine, launch, openPage, lineStarting } from './browser.mjs';

const subPath = '/shows/quellbrook/';
let folder, site, nginx, port, browser, url;

// The nginx block of docs/web.md, as a host would paste it.
function documentedLines() {
  const doc = fs.readFileSync(path.join(root, 'docs', 'web.md'), 'utf8');
  const block = doc.match(/```nginx\n([^]*?)```/);
  assert.ok(block, 'docs/web.md has an nginx block');
  return block[1];
}

function copyPage(from, to) {
  fs.rmSync(to, { recursive: true, force: true });
  fs.mkdirSync(to, { recursive: true });
  for (const name of fs.readdirSync(from)) fs.copyFileSync(path.join(from, name), path.join(to, name));
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

async function startNginx() {
  nginx = spawn('/usr/sbin/nginx', ['-p', folder, '-c', path.join(folder, 'nginx.conf')], { stdio: ['ignore', 'ignore', 'pipe'] });
  nginx.said = '';
  nginx.stderr.setEncoding('utf8');
  nginx.stderr.on('data', (t) => { nginx.said += t; });
  const deadline = Date.now() + 20000;
  for (;;) {
    if (nginx.exitCode !== null) throw new Error(`nginx ended: ${nginx.said}${fs.readFileSync(path.join(folder, 'error.log'), 'utf8')}`);
    const up = await fetch(`http://127.0.0.1:${port}${subPath}`).then((r) => r.ok, () => false);
    if (up) return;
    if (Date.now() > deadline) throw new Error('nginx did not come up');
    await new Promise((r) => setTimeout(r, 50));
  }
}

function stopNginx() {
  return new Promise((resolve) => {
    if (!nginx || nginx.exitCode !== null || nginx.signalCode !== null) return resolve();
    nginx.once('exit', resolve);
    nginx.kill('SIGQUIT');
  });
}

// What nginx sent, from its access log: [name, bytes, Content-Encoding].
function sent() {
  const log = fs.readFileSync(path.join(folder, 'access.log'), 'utf8').trim();
  return log ? log.split('\n').map((l) => l.split(' ')).map(([uri, status, bytes, coding]) => [uri.slice(subPath.length) || 'index.html', Number(status), Number(bytes), coding]) : [];
}

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-nginx-'));
  // Its workers run as nobody when the run is root: they must reach the page.
  fs.chmodSync(folder, 0o755);
  site = path.join(folder, 'www', 'shows', 'quellbrook');
  copyPage(path.join(build, 'web'), site);
  port = await freePort();
  const asRoot = process.getuid() === 0;
  fs.writeFileSync(path.join(folder, 'nginx.conf'), `
daemon off;
${asRoot ? 'user nobody nogroup;' : ''}
worker_processes 1;
pid ${folder}/nginx.pid;
error_log ${folder}/error.log warn;
events { worker_connections 128; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format page '$uri $status $body_bytes_sent $sent_http_content_encoding';
  access_log ${folder}/access.log page;
  client_body_temp_path ${folder}/body;
  proxy_temp_path ${folder}/proxy;
  fastcgi_temp_path ${folder}/fastcgi;
  uwsgi_temp_path ${folder}/uwsgi;
  scgi_temp_path ${folder}/scgi;
  server {
    listen 127.0.0.1:${port};
    root ${folder}/www;
${documentedLines()}
  }
}
`);
  await startNginx();
  url = `http://127.0.0.1:${port}${subPath}`;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await stopNginx();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

// Plays from the button for a few screens, and ends with a key.
async function playsAWhile(page) {
  const from = page.lines.length;
  await page.click('#play');
  await lineStarting(page, 'qb-playing', { since: from, timeout: 60000 });
  const deadline = Date.now() + 30000;
  while (page.lines.slice(from).filter((l) => l.startsWith('qb-frame ')).length < 10 && Date.now() < deadline)
    await new Promise((r) => setTimeout(r, 100));
  assert.ok(page.lines.slice(from).filter((l) => l.startsWith('qb-frame ')).length >= 10, 'screens shown');
  const playing = page.lines.length;
  await page.keyboard.press('KeyQ');
  await lineStarting(page, 'qb-end key', { since: playing, timeout: 30000 });
  // Play again offered: nothing of this run is still to say.
  await lineStarting(page, 'qb-ready', { since: playing, timeout: 60000 });
}

// Waits for the page's service worker to be active; false where the
// engine runs none here.
const keptOffline = (page) => page.evaluate(() => ('serviceWorker' in navigator
  ? Promise.race([navigator.serviceWorker.ready.then(() => true), new Promise((r) => setTimeout(() => r(false), 15000))])
  : false));

let page, offline;

test('served by nginx under a sub-path, the page plays, its files sent compressed and decoded, with the documented headers', async (t) => {
  page = await openPage(browser);
  // The loading's words, as they change: from the first parse on, as the
  // loading may be over before DOMContentLoaded.
  await page.evaluateOnNewDocument(() => {
    window.qbSaid = [];
    new MutationObserver(() => {
      const status = document.getElementById('status');
      if (status && status.textContent !== window.qbSaid.at(-1)) window.qbSaid.push(status.textContent);
    }).observe(document, { childList: true, characterData: true, subtree: true });
  });
  await page.goto(`${url}?trace=1`);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const said = await page.evaluate(() => window.qbSaid);
  await playsAWhile(page);
  offline = await keptOffline(page);

  const files = sent().filter(([, status]) => status === 200);
  const byName = new Map(files.map(([name, , bytes, coding]) => [name, { bytes, coding }]));
  for (const [name, { coding, bytes }] of byName) {
    // A file too small for gzip to shrink (the service worker's two
    // lines) has no twin and goes out as it is.
    if (/\.(js|css|wasm|webmanifest)$/.test(name) || name === 'index.html') {
      const twin = fs.existsSync(path.join(site, `${name}.gz`));
      assert.ok(twin || bytes < 200, `${name}: ${bytes} bytes and no .gz`);
      assert.equal(coding, twin ? 'gzip' : '-', `${name} sent ${twin ? 'gzipped' : 'as it is'}`);
    }
    if (/\.(gz|png)$/.test(name)) assert.equal(coding, '-', `${name} sent as it is`);
  }
  const library = [...byName.keys()].find((n) => /^libopenmpt\.worklet\.[0-9a-f]{10}\.js$/.test(n));
  assert.ok(library, `the music's library sent: ${[...byName.keys()].join(' ')}`);
  assert.equal(byName.get(library).bytes, fs.statSync(path.join(site, `${library}.gz`)).size);
  // The browser's own count, where it gives one: fewer bytes came than
  // the page read.
  const sizes = await page.evaluate((name) => {
    const e = performance.getEntriesByType('resource').find((r) => r.name.endsWith(name));
    return e ? [e.encodedBodySize, e.decodedBodySize] : null;
  }, library);
  if (sizes && sizes[0] > 0) assert.ok(sizes[0] < sizes[1], `encoded ${sizes[0]}, decoded ${sizes[1]}`);
  // The loading's figure is what the four large files bring over the
  // wire, compressed as nginx sends them, not what they unpack to.
  const large = [/^show\.pack\.[0-9a-f]{10}\.gz$/, /^show\.[0-9a-f]{10}\.wasm$/, /^music_worker\.[0-9a-f]{10}\.js$/, /^libopenmpt\.worklet\.[0-9a-f]{10}\.js$/]
    .map((named) => [...byName.keys()].find((n) => named.test(n)));
  const wire = large.reduce((sum, name) => sum + byName.get(name).bytes, 0);
  const figures = [...new Set(said.map((s) => s.match(/^Loading the show: \d+ % of ([\d.]+) MB$/)?.[1]).filter(Boolean))];
  assert.deepEqual(figures, [(wire / 1e6).toFixed(1)], `nginx sent ${wire} bytes of the large files; the page said: ${said.join(' | ')}`);
  const total = files.reduce((sum, [, , bytes]) => sum + bytes, 0);
  assert.ok(total <= 2_800_000, `the first visit sent ${total} bytes: ${files.map((f) => f.join(' ')).join(', ')}`);
  t.diagnostic(`${engine}: nginx sent ${total} bytes in ${files.length} answers on the first visit (service worker ${offline ? 'active' : 'not running'})`);

  const index = await fetch(url, { headers: { 'accept-encoding': 'gzip' } });
  assert.equal(index.headers.get('cache-control'), 'no-cache');
  const code = [...byName.keys()].find((n) => n.endsWith('.wasm'));
  const wasm = await fetch(url + code, { headers: { 'accept-encoding': 'gzip' } });
  assert.deepEqual([wasm.headers.get('content-type'), wasm.headers.get('content-encoding'), wasm.headers.get('vary'), wasm.headers.get('cache-control')],
    ['application/wasm', 'gzip', 'Accept-Encoding', 'public, max-age=31536000, immutable']);
});

test('Chromium finds the page installable, with maskable icons, and offers Install', { skip: engine !== 'chromium' && 'Page.getInstallabilityErrors is Chromium\'s' }, async () => {
  const cdp = await page.createCDPSession();
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  assert.deepEqual(installabilityErrors, []);
  const manifest = await cdp.send('Page.getAppManifest');
  assert.deepEqual(manifest.errors, []);
  await cdp.detach();
  // Its icons for a home screen's mask as well as plain, and the page's
  // own Install button, as Chromium offers to install it.
  const purposes = JSON.parse(manifest.data).icons.map((i) => i.purpose);
  assert.ok(purposes.includes('maskable') && purposes.includes('any'), purposes.join(', '));
  await page.waitForFunction(() => !document.getElementById('install').hidden, { timeout: 10000 });
});

test('with the server gone, a reload plays from what the service worker kept', async (t) => {
  if (!offline) return t.skip(`${engine} ran no service worker for the page here`);
  await stopNginx();
  try {
    const from = page.lines.length;
    await page.goto(`${url}?trace=1`);
    await lineStarting(page, 'qb-ready', { since: from, timeout: 60000 });
    await playsAWhile(page);
  } finally {
    await startNginx();
  }
});

test('a rebuilt page copied over the old one with old file times is seen on the next visit, the old kept files deleted', async () => {
  // The same page built again with one line more in page.js.
  const stage = path.join(folder, 'stage');
  copyPage(path.join(build, 'web-stage'), stage);
  fs.appendFileSync(path.join(stage, 'page.js'), "console.log('qb-build second');\n");
  // Written over a copy of the first build, as make web writes over its
  // folder: the files whose content is the same are not compressed again.
  const second = path.join(folder, 'second');
  copyPage(path.join(build, 'web'), second);
  const made = spawnSync(process.execPath, [path.join(root, 'web', 'version.mjs'), stage, second], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  copyPage(second, site);
  const old = new Date('2001-01-01T00:00:00Z');
  for (const name of fs.readdirSync(site)) fs.utimesSync(path.join(site, name), old, old);
  const code = fs.readFileSync(path.join(site, 'service_worker.js'), 'utf8').match(/importScripts\('\.\/(offline_worker\.[0-9a-f]{10}\.js)'\)/)[1];
  const build2 = fs.readFileSync(path.join(site, code), 'utf8').match(/const build = '([0-9a-f]+)'/)[1];

  // Where a service worker holds the old build, the next visit runs it and
  // says that a new one is ready once the worker has all of it; Reload
  // runs the new one.
  const from = page.lines.length;
  await page.goto(url);
  const first = await Promise.race([lineStarting(page, 'qb-build second', { since: from, timeout: 60000 }), lineStarting(page, 'qb-new-version', { since: from, timeout: 60000 })]);
  if (first === 'qb-new-version') await page.click('#reload');
  else assert.ok(!offline, 'the service worker served the new build before it held all of it');
  await lineStarting(page, 'qb-build second', { since: from, timeout: 60000 });
  await lineStarting(page, 'qb-ready', { since: page.lines.lastIndexOf('qb-build second'), timeout: 60000 });
  if (offline) {
    await page.waitForFunction((want) => caches.keys().then((keys) => keys.join() === want), { timeout: 30000 }, `quellbrook-${build2}`);
  }
  await page.close();
});
