// Every way the page's own files can fail it, each in words that name the
// file and say what to do, with "Try again" where it can help: a file
// missing on the server or cut short there (its compressed twins gone
// with it, as a partial copy leaves them), the style sheet missing (the
// page plays, its picture sized as ever), and the page opened from the
// disk. A missing file put back plays after "Try again".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { spawnSync } from 'node:child_process';
import { root, build, engine, launch, openPage, lineStarting, serveFolder, otherName, otherNameSwitches, launchWithSwitches, sleep, waitFor } from './browser.mjs';

const web = path.join(build, 'web');
const online = (stem, ext) => fs.readdirSync(web).find((n) => n.startsWith(`${stem}.`) && new RegExp(`^${stem.replace('.', '\\.')}\\.[0-9a-f]{10}\\.${ext}$`).test(n));
const copyAgain = 'Copy the whole folder that make web writes \\(build/web\\) to the server again, then try again\\.';
const re = (name) => name.replace(/\./g, '\\.');

let browser, copy, server;

before(async () => {
  browser = await launch();
  copy = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-failures-'));
});

after(async () => {
  await browser?.close();
  server?.stop();
  fs.rmSync(copy, { recursive: true, force: true });
});

// Each case on a server of its own, a new origin: the browser keeps files
// named by their hash for ever, the damaged ones too, by origin.
async function newServer() {
  server?.stop();
  server = await serveFolder(copy);
  return server;
}

// The copy made whole again, then one file removed or cut to half.
function damage(name, how) {
  for (const n of fs.readdirSync(copy)) fs.rmSync(path.join(copy, n));
  for (const n of fs.readdirSync(web)) fs.copyFileSync(path.join(web, n), path.join(copy, n));
  if (!name) return;
  for (const twin of ['.gz', '.br']) fs.rmSync(path.join(copy, name + twin), { force: true });
  const file = path.join(copy, name);
  if (how === 'missing') fs.rmSync(file);
  else if (how === 'cut') fs.truncateSync(file, fs.statSync(file).size >> 1);
  // Cut where what is left still parses: before its last statement.
  else fs.truncateSync(file, fs.readFileSync(file, 'utf8').lastIndexOf('\nconst boot'));
}

const seen = (page) => page.evaluate(() => ({
  problem: document.getElementById('problem').textContent,
  loading: document.getElementById('status').textContent + (document.getElementById('progress').hidden ? '' : ' (a bar)'),
  retry: !document.getElementById('retry').hidden,
  play: !document.getElementById('buttons').hidden,
}));

async function words(page, what = '') {
  try {
    await page.waitForFunction(() => document.getElementById('problem').textContent !== '', { timeout: 60000 });
  } catch (err) {
    throw new Error(`${what}: no words in 60 s (${err.message}); the page said:\n${page.lines.join('\n')}`);
  }
  return seen(page);
}

const files = {
  page: online('page', 'js'), play: online('play', 'js'), show: online('show', 'js'), code: online('show', 'wasm'),
  music: online('music', 'js'), worker: online('music_worker', 'js'), library: online('libopenmpt.worklet', 'js'), css: online('page', 'css'),
};
const size = (name) => fs.statSync(path.join(web, name)).size;
const cutWords = (name) => new RegExp(`^The show could not be loaded: ${re(name)} is cut short on the server: ${size(name) >> 1} of its ${size(name)} bytes arrived\\. ${copyAgain}$`);

const missingWords = (name) => new RegExp(`^${re(name)} could not be loaded: the server does not have it \\(404 Not Found\\)\\. ${copyAgain}$`);
const scriptCutWords = (name) => new RegExp(`^${re(name)} is cut short on the server: \\d+ of its ${size(name)} bytes arrived\\. ${copyAgain}$`);

// The scripts carry their digests (integrity=): a damaged one never runs,
// and index.html's script names the cause.
const rows = [
  { name: files.page, how: 'missing', words: missingWords(files.page) },
  { name: files.page, how: 'cut', words: scriptCutWords(files.page) },
  { name: files.page, how: 'cut before its start', words: scriptCutWords(files.page) },
  { name: files.play, how: 'missing', words: missingWords(files.play) },
  { name: files.show, how: 'missing', words: missingWords(files.show) },
  { name: files.show, how: 'cut', words: scriptCutWords(files.show) },
  { name: files.code, how: 'missing', words: new RegExp(`^The show could not be loaded: ${re(files.code)} could not be fetched: the server answered 404 Not Found: it is missing there\\. ${copyAgain}$`) },
  { name: files.code, how: 'cut', words: cutWords(files.code) },
  { name: files.music, how: 'missing', words: missingWords(files.music) },
  { name: files.worker, how: 'cut', words: cutWords(files.worker) },
  { name: files.library, how: 'cut', words: cutWords(files.library) },
];

test('each file of the page missing or cut short is named, with what to do and Try again', async () => {
  for (const row of rows) {
    const what = `${row.name} ${row.how}`;
    damage(row.name, row.how);
    const page = await openPage(browser, (await newServer()).url);
    const s = await words(page, what);
    assert.match(s.problem, row.words, what);
    assert.equal(s.retry, true, `${what}: Try again offered`);
    assert.equal(s.play, false, `${what}: Play offered`);
    // Nothing still says it loads, the other files' progress included.
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await seen(page)).loading, '', `${what}: still said`);
    await page.close();
  }
});

test('a file missing, then put back: Try again loads and offers Play', async () => {
  damage(files.code, 'missing');
  const page = await openPage(browser, (await newServer()).url);
  assert.match((await words(page)).problem, /could not be fetched/);
  await lineStarting(page, 'qb-error');  // WebKit's lines come a little later
  damage(null);
  const since = page.lines.length;
  await page.click('#retry');
  await lineStarting(page, 'qb-ready', { since, timeout: 60000 });
  assert.deepEqual(await seen(page), { problem: '', loading: 'Ready: press Play.', retry: false, play: true });
  await page.close();
});

test('without page.css the page plays, says it looks plainer, and its picture keeps its size', async () => {
  damage(files.css, 'missing');
  const page = await openPage(browser, (await newServer()).url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const look = await page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return { width: r.width, height: r.height, note: document.getElementById('note').textContent, ratio: devicePixelRatio };
  });
  assert.match(look.note, new RegExp(`${re(files.css)} could not be loaded: the page looks plainer; the show plays as it is`));
  assert.equal(look.width * 3, look.height * 4, `4:3, not ${look.width}x${look.height}`);
  assert.ok(look.width >= 320, `a picture of ${look.width}x${look.height} in a 1024x768 window`);
  damage(null);
  await page.close();
});

test('opened from the disk, the page says to serve it, or plays where the browser runs it from there', {
  skip: engine === 'webkit' && 'the harness opens WebKit\'s pages through its probe proxy, which a file: address would bypass',
}, async () => {
  const page = await openPage(browser, pathToFileURL(path.join(web, 'index.html')).href);
  await page.waitForFunction(() => document.getElementById('problem').textContent !== '' || !document.getElementById('buttons').hidden, { timeout: 60000 });
  const s = await seen(page);
  if (engine === 'chromium' || !s.play) {
    assert.match(s.problem, /opened from the disk \(a file: address\).*Serve its folder.*make serve-web .*http:\/\/127\.0\.0\.1:8080\//);
    assert.equal(s.retry, false);
  }
  await page.close();
});

// The page from another machine over plain http, as the browser stages
// it: this machine under a name that is no loopback name, so that the
// page is no secure context and the browser leaves out what it leaves out
// there (AudioWorklet, service workers): the page needs none of it to play.
// Play and the key come from the page's own script, as Firefox's
// WebDriver input may not return while the music plays.
test('over plain http from another machine, the page plays', {
  skip: engine === 'webkit' && 'WebKitGTK\'s MiniBrowser here has no way to map a name to this machine',
}, async () => {
  damage(null);
  const served = await newServer();
  const other = engine === 'chromium' ? await launchWithSwitches(otherNameSwitches) : browser;
  try {
    const page = await openPage(other, served.url.replace('127.0.0.1', otherName));
    await lineStarting(page, 'qb-ready', { timeout: 60000 });
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    assert.equal((await seen(page)).problem, '');
    await page.evaluate(() => document.querySelector('#play').click());
    await lineStarting(page, 'qb-playing', { timeout: 30000 });
    await lineStarting(page, 'qb-first-frame', { timeout: 30000 });
    await page.evaluate(() => setTimeout(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'q', code: 'KeyQ' })), 1000));
    assert.match(await lineStarting(page, 'qb-end', { timeout: 30000 }), /^qb-end key shown [1-9]\d* /);
    await page.close();
  } finally {
    if (other !== browser) await other.close();
  }
});

// A server of the tests' own that fails as real ones do, one fault per
// file, until mended: a file cut short on its disk (whole as far as the
// server knows), its .gz twin sent as it is without Content-Encoding,
// sent as text/plain, or stalled (its headers and half its body, then
// nothing). The hashed names are kept a year, the damaged ones too, as
// a host's rules say; without cacheControl it sends none at all, only
// Last-Modified, and answers If-Modified-Since, as python's http.server
// and busybox httpd do.
function faultyServer(dir, { cacheControl = true } = {}) {
  const faults = new Map();
  const said = { cacheControl };
  const held = new Set();
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.gz': 'application/gzip', '.webmanifest': 'application/manifest+json', '.png': 'image/png' };
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname.slice(1)) || 'index.html';
    const file = path.join(dir, name);
    if (name.includes('/') || !fs.existsSync(file)) return res.writeHead(404).end();
    const fault = faults.get(name);
    let body = fs.readFileSync(fault === 'raw gzip' ? `${file}.gz` : file);
    if (fault === 'cut') body = body.subarray(0, body.length >> 1);
    const mtime = fs.statSync(file).mtime;
    const headers = { 'Content-Type': fault === 'wrong type' ? 'text/plain' : types[path.extname(name)] || 'application/octet-stream', 'Content-Length': body.length };
    if (said.cacheControl) headers['Cache-Control'] = /\.[0-9a-f]{10}\.[a-z]+$/.test(name) ? 'public, max-age=31536000, immutable' : 'no-cache';
    else {
      headers['Last-Modified'] = mtime.toUTCString();
      const since = Date.parse(req.headers['if-modified-since'] || '');
      if (since >= Math.floor(mtime.getTime() / 1000) * 1000) return res.writeHead(304).end();
    }
    res.writeHead(200, headers);
    if (fault !== 'stall') return res.end(body);
    res.write(body.subarray(0, body.length >> 1));
    held.add(res.socket);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}/`,
    port: server.address().port,
    faults,
    said,
    mend() {
      faults.clear();
      for (const socket of held) socket.destroy();
      held.clear();
    },
    stop() {
      this.mend();
      server.closeAllConnections();
      server.close();
    },
  })));
}

// Each row ends in its own words within 15 s, and Try again plays once the
// server is mended: the damaged copy the browser kept under its hashed
// name is fetched again past its cache. Stalls are called after 2 s here
// (?stall=2000); the page's own limit is 15 s.
const table = [
  { name: files.page, fault: 'cut', words: `^${re(files.page)} is cut short on the server: ${size(files.page) >> 1} of its ${size(files.page)} bytes arrived\\. ${copyAgain}$` },
  { name: files.worker, fault: 'cut', words: `^The show could not be loaded: ${re(files.worker)} is cut short on the server: ${size(files.worker) >> 1} of its ${size(files.worker)} bytes arrived\\.` },
  { name: files.page, fault: 'raw gzip', words: `^${re(files.page)} could not be loaded: the server sends its compressed twin \\(${re(files.page)}\\.gz\\) as it is, without Content-Encoding: gzip\\.` },
  { name: files.code, fault: 'raw gzip', words: `^The show could not be loaded: ${re(files.code)} came as raw gzip: the server sends its compressed twin \\(${re(files.code)}\\.gz\\) as it is, without Content-Encoding: gzip\\.` },
  { name: files.play, fault: 'wrong type', words: `^${re(files.play)} could not be loaded: the server sends it as text/plain, not as JavaScript \\(text/javascript\\)\\.` },
  { name: files.page, fault: 'stall', words: `^${re(files.page)} stalled: it did not arrive, nothing came for 2 s\\. Check the connection, then try again\\.$` },
  { name: online('show.pack', 'gz'), fault: 'stall', words: `^The show could not be loaded: ${re(online('show.pack', 'gz'))} stalled: \\d+ of its ${size(online('show.pack', 'gz'))} bytes came, then nothing for 2 s\\. Check the connection, then try again\\.$` },
];

test('a file cut, sent as raw gzip, as another type or stalled: its own words in 15 s, and Try again plays once the server is mended', async (t) => {
  damage(null);
  for (const row of table) {
    const what = `${row.name} ${row.fault}`;
    const faulty = await faultyServer(copy);
    faulty.faults.set(row.name, row.fault);
    // A stalled file holds the page's load event: not waited for.
    const page = await openPage(browser, undefined, row.fault === 'stall' ? { pageLoad: 'none' } : {});
    const going = page.goto(`${faulty.url}?stall=2000`).catch(() => {});
    if (row.fault !== 'stall') await going;
    try {
      const started = Date.now();
      // (A page opened without waiting may not have its body yet.)
      await page.waitForFunction(() => (document.getElementById('problem')?.textContent || '') !== '', { timeout: 15000 }).catch(async (err) => {
        throw new Error(`${what}: no words in 15 s (${err.message}); the page shows ${JSON.stringify(await seen(page))}`);
      });
      const s = await seen(page);
      assert.match(s.problem, new RegExp(row.words), `${what} (in ${Date.now() - started} ms)`);
      assert.equal(s.retry, true, `${what}: Try again offered`);
      assert.equal(s.play, false, `${what}: Play offered`);
      // Its line too (WebKit's come in every 100 ms), so that the next
      // lines are Try again's.
      await waitFor(`${what}: its qb-error line`, () => page.lines.some((l) => l.startsWith('qb-error')));
      faulty.mend();
      const since = page.lines.length;
      await page.click('#retry');
      await lineStarting(page, 'qb-ready', { since, timeout: 30000 }).catch((err) => {
        throw new Error(`${what}: Try again on the mended server: ${err.message}`);
      });
      assert.equal((await seen(page)).problem, '', what);
    } finally {
      await page.close();
      faulty.stop();
    }
  }
});

test('without JavaScript only the noscript words show', {
  skip: engine !== 'chromium' && 'only Chromium\'s driver turns JavaScript off for one page',
}, async () => {
  damage(null);
  const served = await newServer();
  const page = await browser.newPage();
  await page.setJavaScriptEnabled(false);
  await page.goto(served.url);
  const shown = await page.evaluate(() => document.body.innerText);
  await page.close();
  assert.match(shown, /your browser has JavaScript turned off/);
  assert.doesNotMatch(shown, /Loading|Try again|Play/);
});

// The page built again with one line more in page.js, as a redeploy.
let second;
function secondBuild() {
  if (second) return second;
  const stage = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-stage-'));
  for (const n of fs.readdirSync(path.join(build, 'web-stage'))) {
    const from = path.join(build, 'web-stage', n);
    if (fs.statSync(from).isFile()) fs.copyFileSync(from, path.join(stage, n));
  }
  fs.appendFileSync(path.join(stage, 'page.js'), "console.log('qb-build second');\n");
  second = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-second-'));
  const made = spawnSync(process.execPath, [path.join(root, 'web', 'version.mjs'), stage, second], { encoding: 'utf8' });
  fs.rmSync(stage, { recursive: true, force: true });
  assert.equal(made.status, 0, made.stderr);
  return second;
}
after(() => second && fs.rmSync(second, { recursive: true, force: true }));

// A folder's files put into the site with the given file time, as a host
// copies them (cp without -p gives them the time of the copy).
function copyInto(site, from, when, skip = () => false) {
  for (const n of fs.readdirSync(from)) {
    if (skip(n)) continue;
    fs.copyFileSync(path.join(from, n), path.join(site, n));
    fs.utimesSync(path.join(site, n), when, when);
  }
}

const kept = (page) => page.evaluate(() => (window.caches ? caches.keys() : []));
const buildOf = (dir) => {
  const code = fs.readFileSync(path.join(dir, 'service_worker.js'), 'utf8').match(/(offline_worker\.[0-9a-f]{10}\.js)/)[1];
  return fs.readFileSync(path.join(dir, code), 'utf8').match(/const build = '([0-9a-f]+)'/)[1];
};
// Visited, and once ready, held by its service worker (where it has one).
async function visit(page, url, worker) {
  const since = page.lines.length;
  await page.goto(url);
  await lineStarting(page, 'qb-ready', { since, timeout: 60000 });
  if (worker) await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 30000 });
  return since;
}

// On a host that sends no Cache-Control (python's http.server, busybox
// httpd): with the service worker (127.0.0.1, a secure context) a visitor
// arriving while index.html and the worker are already new but a file of
// the new build is still missing plays the build the worker holds; once
// the copy is whole the next visit says "A new version is ready", and
// Reload runs the new build, the old build's cache gone. Without a service
// worker (this machine under another name over plain http) the next visit
// after the copy says so too, though the browser keeps the old index.html
// by its heuristics.
test('a redeploy on a host without Cache-Control is seen on the next visit, with no error mid-copy and never a mix of builds', async (t) => {
  const next = secondBuild();
  const newPage = fs.readdirSync(next).find((n) => /^page\.[0-9a-f]{10}\.js$/.test(n));
  for (const worker of [true, false]) {
    if (!worker && engine === 'webkit') {
      t.diagnostic('without a service worker: not tried in WebKit, whose MiniBrowser here cannot map a name to this machine');
      continue;
    }
    const what = worker ? 'with the service worker' : 'without a service worker';
    const site = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-site-'));
    copyInto(site, web, new Date('2001-01-01T00:00:00Z'));
    // With the worker, first a host that has index.html asked afresh, so
    // that mid-copy the browser does not keep the old page by itself.
    const faulty = await faultyServer(site, { cacheControl: worker });
    const other = !worker && engine === 'chromium' ? await launchWithSwitches(otherNameSwitches) : browser;
    const url = worker ? faulty.url : faulty.url.replace('127.0.0.1', otherName);
    const page = await openPage(other);
    try {
      await visit(page, url, worker);
      if (worker) {
        assert.deepEqual(await kept(page), [`quellbrook-${buildOf(web)}`], what);
        // Mid-copy: the new index.html and worker there, the new page.js not yet.
        copyInto(site, next, new Date('2002-01-01T00:00:00Z'), (n) => n.startsWith(newPage));
        const since = await visit(page, url, worker);
        await sleep(3000);
        assert.equal((await seen(page)).problem, '', `${what}: mid-copy`);
        assert.ok(!page.lines.slice(since).some((l) => l === 'qb-build second' || l === 'qb-new-version'), `${what}: mid-copy: ${page.lines.slice(since).join(' | ')}`);
        faulty.said.cacheControl = false;
      }
      copyInto(site, next, new Date('2002-01-01T00:00:00Z'));
      // A visit anew, not a reload of the open page (which the browser
      // would ask the server again for).
      if (!worker) await page.goto('about:blank');
      const since = page.lines.length;
      await page.goto(url);
      const first = await Promise.race([lineStarting(page, 'qb-build second', { since, timeout: 60000 }), lineStarting(page, 'qb-new-version', { since, timeout: 60000 })]);
      // The service worker always serves what it holds; a browser without
      // one may have asked the server again by itself.
      if (worker || first === 'qb-new-version') {
        assert.equal(first, 'qb-new-version', `${what}: the next visit runs the build it held, and says a new one is ready`);
        assert.equal(await page.evaluate(() => document.getElementById('update').textContent.trim()), 'A new version is ready. Reload');
        const reloaded = page.lines.length;
        await page.click('#reload');
        await lineStarting(page, 'qb-build second', { since: reloaded, timeout: 60000 });
      }
      t.diagnostic(`${what}: the next visit ${first === 'qb-new-version' ? 'ran the old build and said a new one is ready' : 'ran the new build at once'}`);
      await lineStarting(page, 'qb-ready', { since, timeout: 60000 });
      assert.ok(!page.lines.slice(since).some((l) => l.startsWith('qb-error')), what);
      if (worker) await page.waitForFunction((want) => caches.keys().then((keys) => keys.join() === want), { timeout: 30000 }, `quellbrook-${buildOf(next)}`);
    } finally {
      await page.close();
      if (other !== browser) await other.close();
      faulty.stop();
      fs.rmSync(site, { recursive: true, force: true });
    }
  }
});

// What the page keeps stays one build's files: three visits, and the
// origin's storage at most the build's size plus 10 %. In a browser of its
// own: Firefox counts the storage of 127.0.0.1 on every port together.
test('after three visits the page keeps one cache, at most its build\'s size and 10 %', async () => {
  damage(null);
  const served = await newServer();
  const fresh = await launch();
  const page = await openPage(fresh);
  try {
    for (let i = 0; i < 3; i++) await visit(page, served.url, true);
    assert.deepEqual(await kept(page), [`quellbrook-${buildOf(web)}`]);
    const code = fs.readFileSync(path.join(web, 'service_worker.js'), 'utf8').match(/(offline_worker\.[0-9a-f]{10}\.js)/)[1];
    const listed = JSON.parse(fs.readFileSync(path.join(web, code), 'utf8').match(/const files = (\[[^\]]*\])/)[1]);
    const buildBytes = listed.reduce((sum, n) => sum + size(n === './' ? 'index.html' : n), 0);
    // The origin's whole storage where the engine tells it; WebKitGTK's
    // has no estimate(), and there every cache's answers are summed.
    const [usage, counted] = await page.evaluate(async () => {
      if (navigator.storage && navigator.storage.estimate) return [(await navigator.storage.estimate()).usage, 'the origin\'s storage'];
      let sum = 0;
      for (const key of await caches.keys()) {
        const cache = await caches.open(key);
        for (const request of await cache.keys()) sum += (await (await cache.match(request)).arrayBuffer()).byteLength;
      }
      return [sum, 'the bodies in its caches'];
    });
    assert.ok(usage <= buildBytes * 1.1, `${usage} bytes kept (${counted}) for a build of ${buildBytes}`);
    console.log(`# storage after three visits: ${usage} bytes (${counted}) for a build of ${buildBytes} (${engine})`);
    // Then a reload past the cache (shift-reload, where the driver gives one):
    // the worker does not serve that page, which hands its files over
    // although no install comes to take them, and does not keep them.
    if (engine === 'chromium') {
      const since = page.lines.length;
      await page.reload({ ignoreCache: true });
      await lineStarting(page, 'qb-ready', { since, timeout: 60000 });
      assert.equal(await page.evaluate(() => navigator.serviceWorker.controller), null, 'the reload past the cache is not served by the worker');
      await page.waitForFunction((want) => caches.keys().then((keys) => keys.join() === want), { timeout: 15000 }, `quellbrook-${buildOf(web)}`)
        .catch(async () => assert.fail(`after a reload past the cache: ${(await kept(page)).join(' ')}`));
    }
  } finally {
    await page.close();
    await fresh.close();
  }
});
