// Every way the page's own files can fail it, each in words that name the
// file and say what to do, with "Try again" where it can help: a file
// missing on the server or cut short there (its compressed twins gone
// with it, as a partial copy leaves them), the style sheet missing (the
// page plays, its picture sized as ever), and the page opened from the
// disk. A missing file put back plays after "Try again".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { build, engine, launch, openPage, lineStarting, serveFolder, otherName, otherNameSwitches, launchWithSwitches } from './browser.mjs';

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

const rows = [
  { name: files.page, how: 'missing', words: new RegExp(`^${re(files.page)} could not be loaded: the server does not have it, or it could not be reached\\. ${copyAgain}$`) },
  { name: files.page, how: 'cut', words: new RegExp(`^${re(files.page)} (did not run \\(.*SyntaxError.*\\)|did not start): it is damaged or cut short on the server\\. ${copyAgain}$`) },
  { name: files.page, how: 'cut before its start', words: new RegExp(`^${re(files.page)} did not start: it is damaged or cut short on the server\\. ${copyAgain}$`) },
  { name: files.play, how: 'missing', words: new RegExp(`^${re(files.play)} could not be loaded: `) },
  { name: files.show, how: 'missing', words: new RegExp(`^${re(files.show)} could not be loaded: `) },
  { name: files.show, how: 'cut', words: new RegExp(`^${re(files.show)} did not run \\(.*SyntaxError.*\\): it is damaged or cut short on the server\\.`) },
  { name: files.code, how: 'missing', words: new RegExp(`^The show could not be loaded: ${re(files.code)} could not be fetched: the server answered 404 Not Found: it is missing there\\. ${copyAgain}$`) },
  { name: files.code, how: 'cut', words: cutWords(files.code) },
  { name: files.music, how: 'missing', words: new RegExp(`^${re(files.music)} could not be loaded: `) },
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
