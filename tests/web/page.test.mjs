// The page in headless Chromium, served as make serve-web serves it: every
// screen against the native show's, the music against the native render,
// the button, the pace, the end on a key or a click, playing again, the
// words for a browser that lacks something, and no request to any other
// host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { build, serve, launch, openPage, lineStarting, nativeHashes, sleep, waitFor } from './browser.mjs';

const lastFrame = 3333;
// A screen is drawn at the animation frame nearest its music: up to half
// a 60 Hz frame before it (8.3 ms), as the trace's whole ms round it.
const earliestMs = 9;
const showFrames = Math.floor((((lastFrame + 1) * 33) * 44100) / 1000);  // music to the end of the last frame

let server, browser, native;

before(async () => {
  server = await serve();
  browser = await launch();
  native = nativeHashes();
  assert.equal(native.length, lastFrame + 1);
});

after(async () => {
  await browser?.close();
  server?.stop();
});

// Every request of the page's own goes to its origin (the browser reaches
// no other host in these tests, so a page that needed one fails anyway),
// and the music's script, worker and library came from the page's server.
function onlyOwnOrigin(page, { music = true } = {}) {
  const origin = new URL(server.url).origin;
  const elsewhere = page.requests.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith('data:') && !u.startsWith(`blob:${origin}/`));
  assert.deepEqual(elsewhere, [], 'requests to other origins');
  const served = new Set(server.served.map(([name]) => name));
  if (music) {
    for (const name of [/^music\.[0-9a-f]{10}\.js$/, /^music_worker\.[0-9a-f]{10}\.js$/, /^libopenmpt\.worklet\.[0-9a-f]{10}\.js$/])
      assert.ok([...served].some((n) => name.test(n)), `${name} served`);
  }
}

function frameLines(page) {
  return page.lines.filter((l) => l.startsWith('qb-frame ')).map((l) => {
    const [, n, ms, hash] = l.split(' ');
    return { n: Number(n), ms: Number(ms), hash };
  });
}

test('every screen, stepped through without waiting, is the native screen', async () => {
  const page = await openPage(browser, `${server.url}?mode=step`);
  const done = await lineStarting(page, 'qb-step-done');
  assert.equal(done, `qb-step-done ${lastFrame + 1}`);
  const frames = frameLines(page);
  assert.equal(frames.length, lastFrame + 1);
  frames.forEach((f, i) => {
    assert.equal(f.n, i);
    assert.equal(f.hash, native[i], `screen ${i}`);
  });
  onlyOwnOrigin(page, { music: false });
  await page.close();
});

test('the music rendered in the page is the native render, for the whole show', async () => {
  const reference = spawnSync(path.join(build, 'web-native-reference'), [path.join(build, 'show'), '--sound', String(showFrames)], {
    encoding: 'utf8',
  });
  assert.equal(reference.status, 0, reference.stderr);
  const page = await openPage(browser, `${server.url}?mode=sound&frames=${showFrames}`);
  const line = await lineStarting(page, 'qb-sound');
  assert.equal(line, `qb-sound ${reference.stdout.trim()}`);
  await page.close();
});

// Waits until the run has shown a screen after the first, then checks
// every screen shown so far: in order, each no earlier than its time in
// the music, each the native screen.
async function expectPacedScreens(page, from) {
  const deadline = Date.now() + 60000;
  while (frameLines(page).slice(from).filter((f) => f.n > 0).length < 3 && Date.now() < deadline)
    await new Promise((r) => setTimeout(r, 100));
  const frames = frameLines(page).slice(from);
  assert.ok(frames.length >= 3, `screens shown: ${frames.length}`);
  assert.equal(frames[0].n, 0, 'a run starts with the first screen');
  for (let i = 0; i < frames.length; i++) {
    const f = frames[i];
    if (i > 0) assert.ok(f.n > frames[i - 1].n, `screen ${f.n} after screen ${frames[i - 1].n}`);
    assert.ok(f.ms >= f.n * 33 - earliestMs, `screen ${f.n} shown at ${f.ms} ms of music`);
    assert.equal(f.hash, native[f.n], `screen ${f.n}`);
  }
}

test('the button plays the show at its music\'s pace; a key ends it, it plays again, a click on the picture brings the controls and End ends it', async () => {
  const page = await openPage(browser, `${server.url}?trace=1`);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const still = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(64, 48, 512, 384).data;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 30) lit++;
    return { hidden: c.hidden, lit, play: document.getElementById('play').textContent };
  });
  assert.equal(still.hidden, false, 'the still is shown');
  assert.ok(still.lit > 512 * 384 * 0.5, `the still is a picture, not a black box (${still.lit} lit pixels)`);
  assert.match(still.play, /Play/);
  assert.deepEqual(frameLines(page), [], 'nothing plays before the button');

  await page.click('#play');
  await lineStarting(page, 'qb-playing', { timeout: 60000 });
  await expectPacedScreens(page, 0);
  const playing = page.lines.length;
  await page.keyboard.press('KeyQ');
  assert.match(await lineStarting(page, 'qb-end', { since: playing, timeout: 30000 }), /^qb-end key /);
  await lineStarting(page, 'qb-ready', { since: playing, timeout: 60000 });
  const again = await page.evaluate(() => ({
    text: document.getElementById('play').textContent,
    shown: !document.getElementById('buttons').hidden,
    status: document.getElementById('status').textContent,
  }));
  assert.ok(again.shown);
  assert.match(again.text, /Play again/);
  assert.match(again.status, /over/);

  const before = page.lines.length;
  const framesBefore = frameLines(page).length;
  await page.click('#play');
  await lineStarting(page, 'qb-playing', { since: before, timeout: 60000 });
  await expectPacedScreens(page, framesBefore);
  const second = page.lines.length;
  await page.click('#screen');
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!page.lines.slice(second).some((l) => l.startsWith('qb-end')), 'a click on the picture ended the show');
  assert.equal(await page.evaluate(() => document.getElementById('bar').hidden), false, 'the controls shown');
  await page.click('#c-end');
  assert.match(await lineStarting(page, 'qb-end', { since: second, timeout: 30000 }), /^qb-end asked /);
  onlyOwnOrigin(page);
  await page.close();
});

test('Play fullscreen plays fullscreen, the picture filling the height at 4:3; leaving fullscreen plays on, and f goes fullscreen again', async () => {
  const page = await openPage(browser, server.url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  await page.click('#play-fullscreen');
  await lineStarting(page, 'qb-playing', { timeout: 60000 });
  const seen = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const r = c.getBoundingClientRect();
    return { fullscreen: !!document.fullscreenElement, height: r.height, room: Math.min(innerHeight, (innerWidth * 3) / 4),
             square: r.width / r.height, ratio: devicePixelRatio };
  });
  assert.equal(seen.fullscreen, true);
  assert.ok(Math.abs(seen.height - seen.room) <= 3 / seen.ratio, JSON.stringify(seen));
  assert.equal(seen.square, 640 / 480);
  const playing = page.lines.length;
  await page.evaluate(() => document.exitFullscreen());
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!page.lines.slice(playing).some((l) => l.startsWith('qb-end')), 'leaving fullscreen ended the show');
  await page.keyboard.press('KeyF');
  await page.waitForFunction(() => !!document.fullscreenElement, { timeout: 10000 });
  await page.keyboard.press('KeyF');
  await page.waitForFunction(() => !document.fullscreenElement, { timeout: 10000 });
  await page.keyboard.press('KeyQ');
  assert.match(await lineStarting(page, 'qb-end', { since: playing, timeout: 30000 }), /^qb-end key /);
  await page.close();
});

test('autoplay=1 starts without the button', async () => {
  const page = await openPage(browser, `${server.url}?autoplay=1&trace=1`);
  await lineStarting(page, 'qb-playing', { timeout: 60000 });
  await expectPacedScreens(page, 0);
  await page.keyboard.press('KeyQ');
  await lineStarting(page, 'qb-end', { timeout: 30000 });
  await page.close();
});

// One engine plays the page whole, to the last screen and its music's end
// (QB_WHOLE_ENGINE's, chromium by default); the others play its first
// partMs and are ended by a key, held to the same order, pace and skips:
// the pacing is the page's own code in every engine, every screen is held
// to the native one in each by the stepped test above, and the hidden-tab
// test (page_faults.test.mjs) plays each engine's music to its end.
const wholeEngine = process.env.QB_WHOLE_ENGINE || 'chromium';
const partMs = 20000;

test('a run shows every screen in order, none early, few skipped; played whole, the last one, and ends with its music', async (t) => {
  const whole = browser.engine === wholeEngine;
  const page = await openPage(browser, `${server.url}?trace=1&autoplay=1`);
  const rate = Number((await lineStarting(page, 'qb-playing', { timeout: 60000 })).split(' ')[2]);
  if (!whole) {
    await sleep(partMs);
    await page.keyboard.press('KeyQ');
  }
  const end = await lineStarting(page, 'qb-end', { timeout: 300000 });
  await page.close();
  const ended = end.match(whole ? /^qb-end time shown (\d+) skipped (\d+)$/ : /^qb-end key shown (\d+) skipped (\d+)$/);
  assert.ok(ended, end);
  // Skipping is the page falling behind (the last screen too, when the
  // music's end comes first): held to 2% and the last screen shown only
  // where the machine had a core to spare for the run, reported otherwise.
  const shown = Number(ended[1]);
  const skipped = Number(ended[2]);
  const load = os.loadavg()[0];
  const idle = load < os.cpus().length;
  // WebKitGTK's MiniBrowser here draws in software in processes of its
  // own and keeps both cores busy by itself: 6 to 14 % skipped with
  // nothing else running, so its figure is reported, not held.
  const held = idle && browser.engine !== 'webkit';
  if (held) {
    if (whole) assert.equal(shown, lastFrame, `the last screen shown, at load average ${load}`);
    assert.ok(skipped <= (shown + 1) * 0.02, `${skipped} of ${shown + 1} screens skipped at load average ${load}`);
  }
  const frames = frameLines(page);
  assert.equal(frames.length, shown + 1 - skipped);
  frames.forEach((f, i) => {
    if (i > 0) assert.ok(f.n > frames[i - 1].n, `screen ${f.n} after screen ${frames[i - 1].n}`);
    assert.ok(f.ms >= f.n * 33 - earliestMs, `screen ${f.n} shown at ${f.ms} ms of music`);
    assert.equal(f.hash, native[f.n], `screen ${f.n}`);
  });
  t.diagnostic(`${browser.engine}: ${whole ? 'whole' : `the first ${partMs / 1000} s`}, the music at ${rate} Hz; ${skipped} of ${shown + 1} screens skipped, the last shown ${shown}`
    + ` at load average ${load.toFixed(1)} on ${os.cpus().length} cores${held ? '' : idle ? ' (webkit: reported, not held to 2%)' : ' (too busy to hold it to 2%)'}`);
});

// What a browser lacks, staged as browsers leave it out.
test('a browser without what the page needs gets words, never a black box', async () => {
  const cases = [
    { what: 'no WebAssembly', remove: ['WebAssembly'], words: /cannot play the show: it lacks WebAssembly\./ },
    { what: 'no Web Audio', remove: ['AudioContext', 'webkitAudioContext'], words: /cannot play the show: it lacks Web Audio\./ },
  ];
  for (const c of cases) {
    const page = await openPage(browser);
    await page.evaluateOnNewDocument((names) => {
      for (const name of names) delete window[name];
    }, c.remove);
    await page.goto(server.url);
    await page.waitForFunction(() => document.getElementById('problem').textContent !== '');
    const seen = await page.evaluate(() => ({
      problem: document.getElementById('problem').textContent,
      canvasHidden: document.getElementById('screen').hidden,
      buttonsHidden: document.getElementById('buttons').hidden,
      retryHidden: document.getElementById('retry').hidden,
    }));
    assert.match(seen.problem, c.words, c.what);
    assert.deepEqual([seen.canvasHidden, seen.buttonsHidden, seen.retryHidden], [true, true, true], `${c.what}: no picture, no button`);
    await page.close();
  }
});

// Waits for the page's service worker to be active; false where the engine
// runs none here.
export async function keptOffline(page) {
  return page.evaluate(() => ('serviceWorker' in navigator
    ? Promise.race([navigator.serviceWorker.ready.then(() => true), new Promise((r) => setTimeout(() => r(false), 15000))])
    : false));
}

// A visitor's first visit in a browser of its own, with nothing kept:
// every file compressed where the server has it compressed; then the
// same visitor again, for whom only the page itself is asked afresh. A
// server of its own too: the other tests' browser checks its service
// worker a while after its pages have gone, and that is not this visit's.
test('a first visit transfers 2.8 MB at most, a repeat visit the page and a few hundred bytes', async (t) => {
  const own = await serve();
  let fresh;
  try {
    fresh = await launch();
    const page = await openPage(fresh, own.url);
    await lineStarting(page, 'qb-ready', { timeout: 60000 });
    // Until the service worker has kept the page's files, where the
    // engine runs one.
    const kept = await keptOffline(page);
    const first = own.served.slice();
    const names = first.map(([name]) => name);
    for (const part of ['index.html', /^page\.[0-9a-f]{10}\.js$/, /^show\.[0-9a-f]{10}\.wasm$/, /^show\.pack\.[0-9a-f]{10}\.gz$/, /^libopenmpt\.worklet\.[0-9a-f]{10}\.js$/])
      assert.ok(names.some((n) => (typeof part === 'string' ? n === part : part.test(n))), `${part} served: ${names.join(' ')}`);
    // The page fetches each file once; the service worker, once it and
    // the code it imports are in, takes what the page or the browser kept
    // (WebKit's, driven here, fetches the small ones again: counted in
    // the total).
    const worker = names.findLastIndex((n) => n === 'service_worker.js' || /^offline_worker\.[0-9a-f]{10}\.js$/.test(n));
    // WebKit's session, with no HTTP cache, asks for the icon again for
    // the Media Session's artwork.
    const again_ok = (n, i, all) => fresh.engine === 'webkit' && /^icon-192\.[0-9a-f]{10}\.png$/.test(n) && all.indexOf(n) < i;
    const once = names.slice(0, worker < 0 ? names.length : worker).filter((n, i, all) => !again_ok(n, i, all));
    assert.equal(new Set(once).size, once.length, `each file once: ${names.join(' ')}`);
    // The large ones once in all: the worker's install takes what the
    // page's loader fetched and checked, also where nothing is cached.
    const large = names.filter((n) => /^(show\.pack\.[0-9a-f]{10}\.gz|show\.[0-9a-f]{10}\.wasm|music_worker\.[0-9a-f]{10}\.js|libopenmpt\.worklet\.[0-9a-f]{10}\.js)$/.test(n));
    assert.deepEqual([large.length, new Set(large).size], [4, 4], `the large files: ${large.join(' ')}`);
    const total = first.reduce((sum, [, bytes]) => sum + bytes, 0);
    assert.ok(total <= 2_800_000, `${total} bytes in ${first.length} files`);

    // The same tab goes to the page again (in WebKit a new page here is a
    // new browser).
    const again = own.served.length;
    const since = page.lines.length;
    await page.goto(own.url);
    await lineStarting(page, 'qb-ready', { since, timeout: 60000 });
    // The browser checks its service worker for a new build after the
    // visit (Chromium a second or more after the page is ready), and
    // with it what the worker imported.
    if (kept) {
      await waitFor('the service worker\'s check', () => own.served.slice(again).some(([name]) => name === 'service_worker.js'));
      await sleep(2000);
    }
    const repeat = own.served.slice(again);
    const index = repeat.filter(([name]) => name === 'index.html').reduce((sum, [, bytes]) => sum + bytes, 0);
    // Beside it only that check: the worker's code, named by its hash,
    // comes from the browser's cache. WebKit's session driven here is a
    // private one, without an HTTP cache, so it asks for that again: set
    // apart and reported.
    const code = /^offline_worker\.[0-9a-f]{10}\.js$/;
    const uncached = repeat.filter(([name]) => fresh.engine === 'webkit' && code.test(name));
    const rest = repeat.filter(([name]) => name !== 'index.html' && !uncached.some(([n]) => n === name));
    assert.ok(rest.reduce((sum, [, bytes]) => sum + bytes, 0) <= 400, `the repeat visit asked for ${rest.map(([n, b]) => `${n} (${b})`).join(', ')} beside index.html`);
    const refetched = worker < 0 ? [] : first.slice(worker + 1).map(([n]) => n);
    const said = (files) => files.map(([n, b]) => `${n} ${b}`).join(', ');
    t.diagnostic(`${fresh.engine}: first visit (${kept ? 'service worker active' : 'no service worker'}) ${total} bytes in ${first.length} files`
      + `${refetched.length ? ` (the service worker fetched ${refetched.join(' ')})` : ''}; repeat visit ${index} bytes of index.html and ${said(rest) || 'nothing else'}`
      + `${uncached.length ? `, without an HTTP cache ${said(uncached)}` : ''}`);
    await page.close();
  } finally {
    await fresh?.close();
    own.stop();
  }
});
