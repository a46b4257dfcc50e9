// The page where things go wrong around it: a damaged show.pack.gz, a
// browser that will not start the sound (it wants a press first, or its
// resume() or its clock never reaches the music's start), music that stops going on
// mid-run, a hidden tab that gets no animation frames, and many replays,
// whose music must give its memory back each time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { build, engine, serve, launch, openPage, lineStarting, launchWithSwitches, serveFolder } from './browser.mjs';

const showEndMs = 3334 * 33;  // 110.022 s: the end of the show's last frame

let server, browser;

before(async () => {
  server = await serve();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.stop();
});

const controlsSeen = (page) => page.evaluate(() => ({
  status: document.getElementById('status').textContent,
  problem: document.getElementById('problem').textContent,
  retryShown: !document.getElementById('retry').hidden,
  controlsShown: !document.getElementById('controls').hidden && !document.getElementById('controls').classList.contains('aside'),
  buttonsShown: !document.getElementById('buttons').hidden,
  play: document.getElementById('play').textContent,
}));

// Plays from a press of the button, and ends the run with a key.
async function playAndEndWithKey(page) {
  const from = page.lines.length;
  await page.click('#play');
  await lineStarting(page, 'qb-playing', { since: from, timeout: 60000 });
  const playing = page.lines.length;
  await page.keyboard.press('KeyQ');
  await lineStarting(page, 'qb-end key', { since: playing, timeout: 30000 });
  return lineStarting(page, 'qb-music-stopped', { since: from, timeout: 30000 });
}

// --- The pack, as web/surface_record.cpp writes it, taken apart and put
// together again in other ways.

// The pack's name online, with its content's hash; the page names it so.
const packName = fs.readdirSync(path.join(build, 'web')).find((n) => /^show\.pack\.[0-9a-f]{10}\.gz$/.test(n));
const pk = packName.replace(/\./g, '\\.');
const packGz = fs.readFileSync(path.join(build, 'web', packName));
const pack = zlib.gunzipSync(packGz);

function records(bytes) {
  const files = [];
  let at = 12;
  for (let i = 0, count = bytes.readUInt32LE(8); i < count; i++) {
    const start = at;
    const nameLength = bytes.readUInt32LE(at);
    const name = bytes.subarray(at + 4, at + 4 + nameLength).toString();
    at += 4 + nameLength;
    const size = bytes.readUInt32LE(at);
    at += 4;
    files.push({ name, start, data: at, size, end: at + size });
    at += size;
  }
  assert.equal(at, bytes.length);
  return files;
}

const packed = records(pack);

function packOf(files) {
  const head = Buffer.alloc(12);
  pack.copy(head, 0, 0, 8);
  head.writeUInt32LE(files.length, 8);
  return Buffer.concat([head, ...files.map((f) => pack.subarray(f.start, f.end))]);
}

const without = (name) => packOf(packed.filter((f) => f.name !== name));
const gz = (bytes) => zlib.gzipSync(bytes, { level: 1 });

function cutAt(fraction) {
  const at = Math.floor(pack.length * fraction);
  const inside = packed.find((f) => f.data <= at && at < f.end);
  return { bytes: pack.subarray(0, at), name: inside.name, have: at - inside.data, size: inside.size };
}

function corrupted(bytes) {
  const copy = Buffer.from(bytes);
  const middle = copy.length >> 1;
  for (let i = middle; i < middle + 64; i++) copy[i] ^= 0x5a;
  return copy;
}

function recordWidthChanged(name) {
  const copy = Buffer.from(pack);
  const f = packed.find((r) => r.name === name);
  copy.writeUInt32LE(copy.readUInt32LE(f.data + 8) + 1, f.data + 8);  // after "QBSURF1\0": its width
  return copy;
}

const cut = cutAt(0.6);
const moduleRecord = packed.find((f) => f.name === 'badboy.mod');
assert.equal(moduleRecord.end, pack.length, 'the module is the pack\'s last file');

const damages = [
  { what: 'gzip cut in half', gz: packGz.subarray(0, packGz.length >> 1),
    words: new RegExp(`^${pk} is damaged: its compressed data is cut short or corrupt$`) },
  { what: 'gzip corrupt in the middle', gz: corrupted(packGz),
    words: new RegExp(`^${pk} is damaged: its compressed data is cut short or corrupt$`) },
  { what: 'pack cut at 60 %', gz: gz(cut.bytes),
    words: new RegExp(`^${pk} is damaged: ${cut.name.replace('.', '\\.')} is cut short: ${cut.have} of its ${cut.size} bytes are there$`) },
  { what: 'pack cut inside a record\'s name', gz: gz(pack.subarray(0, packed[3].start + 6)),
    words: new RegExp(`^${pk} is damaged: it is cut short in the name of file 4 of its ${packed.length}, after ${packed[2].name.replace('.', '\\.')}$`) },
  { what: 'pack without the module', gz: gz(without('badboy.mod')),
    words: new RegExp(`^badboy\\.mod, the show's music, is missing from ${pk}$`) },
  { what: 'pack cut 100 bytes short inside the module', gz: gz(pack.subarray(0, pack.length - 100)),
    words: new RegExp(`^${pk} is damaged: badboy\\.mod is cut short: ${moduleRecord.size - 100} of its ${moduleRecord.size} bytes are there$`) },
  { what: 'pack with bytes after its last file', gz: gz(Buffer.concat([pack, Buffer.alloc(10)])),
    words: new RegExp(`^${pk} is damaged: 10 bytes follow its last file \\(badboy\\.mod\\), more than its count of 24 files says$`) },
  { what: 'pack without an image', gz: gz(without('pic3.png')),
    words: /^pic3\.png: missing from show\.pack\.gz$/ },
  { what: 'pack with an image record that is not whole', gz: gz(recordWidthChanged('text4.png')),
    words: /^text4\.png: not a readable image \(not an image record of the pack\)$/ },
  { what: 'an empty file', gz: Buffer.alloc(0), words: new RegExp(`^${pk} is empty$`) },
  { what: 'gzip of something else', gz: gz(Buffer.from('<html>not found</html>'.repeat(40))),
    words: new RegExp(`^${pk} is not the show's pack$`) },
];

test('a damaged show.pack.gz is named in words, which file and how, and Play is never offered', async () => {
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-damaged-'));
  try {
    for (const name of fs.readdirSync(path.join(build, 'web'))) {
      const from = path.join(build, 'web', name);
      if (fs.statSync(from).isFile()) fs.copyFileSync(from, path.join(copy, name));
    }
    for (const d of damages) {
      fs.writeFileSync(path.join(copy, packName), d.gz);
      const damaged = await serveFolder(copy);
      try {
        const page = await openPage(browser, damaged.url);
        const deadline = Date.now() + 60000;
        while (!page.lines.some((l) => /^(qb-error|qb-ready)/.test(l)) && Date.now() < deadline)
          await new Promise((r) => setTimeout(r, 50));
        const error = page.lines.find((l) => l.startsWith('qb-error '));
        assert.ok(error, `${d.what}: the page said:\n${page.lines.join('\n')}`);
        const words = error.slice('qb-error '.length);
        const told = words.match(/^The show could not be loaded: (.*)\. Copy the whole folder that make web writes \(build\/web\) to the server again, then try again\.$/);
        assert.ok(told, `${d.what}: ${words}`);
        assert.match(told[1], d.words, d.what);
        assert.ok(!page.lines.includes('qb-ready'), `${d.what}: offered to play`);
        const seen = await controlsSeen(page);
        assert.equal(seen.problem, words, d.what);
        assert.ok(seen.controlsShown, d.what);
        assert.ok(!seen.buttonsShown, `${d.what}: the Play button is offered`);
        assert.ok(seen.retryShown, `${d.what}: Try again is offered`);
        await page.close();
      } finally {
        damaged.stop();
      }
    }
  } finally {
    fs.rmSync(copy, { recursive: true, force: true });
  }
});

// --- A sound that will not start.

test('autoplay=1 where the browser wants a press first: the button comes back with words within seconds, and a press plays', async (t) => {
  if (engine !== 'chromium') return t.skip('the policy is set through a Chromium switch');
  const strict = await launchWithSwitches(['--autoplay-policy=document-user-activation-required']);
  try {
    // Nothing is evaluated in the page before its own try: puppeteer's
    // evaluations count as a user's gesture in Chromium.
    const page = await openPage(strict, `${server.url}?autoplay=1`);
    const ready = await lineStarting(page, 'qb-ready', { timeout: 60000 });
    await lineStarting(page, 'qb-not-started', { since: page.lines.indexOf(ready), timeout: 60000 });
    assert.ok(!page.lines.some((l) => l.startsWith('qb-playing')));
    const seen = await controlsSeen(page);
    assert.ok(seen.controlsShown && seen.buttonsShown, 'the Play button is back');
    assert.match(seen.status, /not let the sound start.*press of Play/);
    await playAndEndWithKey(page);
    await page.close();
  } finally {
    await strict.close();
  }
});

// A resume() that never settles (Firefox's whenever there is no sound
// output), or a clock that never reaches the music's first frame: the
// first time only, so that the next press plays. The page gives up on each step
// after 2 s; a page that waited for ever fails here.
const stalls = [
  { step: 'resume', words: /not let the sound start.*Press Play to try again/, stall: () => {
    const resume = AudioContext.prototype.resume;
    let first = true;
    AudioContext.prototype.resume = function () {
      if (!first) return resume.call(this);
      first = false;
      return new Promise(() => {});
    };
  } },
  { step: 'start', words: /did not start the music.*Press Play to try again/, stall: () => {
    const start = AudioBufferSourceNode.prototype.start;
    let first = true;
    AudioBufferSourceNode.prototype.start = function (...args) {
      if (first && this.context instanceof AudioContext) {
        first = false;
        this.context.suspend();
      }
      return start.apply(this, args);
    };
  } },
];

// In WebKitGTK the press comes from the page's own timer: its WebDriver
// click now and then waits on the page while resume() is held back and
// never returns. WebKit here lets sound start without a gesture.
const pressPlay = (page) => (engine !== 'webkit' ? page.click('#play')
  : page.evaluate(() => { setTimeout(() => document.querySelector('#play').click(), 0); }));

test('a start that never comes gives the button back with words within seconds, and the next press plays', async (t) => {
  // Firefox's WebDriver BiDi does not return from the click while the
  // page holds resume() back, nor, now and then, from a key pressed after
  // a press from the page's own script.
  if (engine === 'firefox') return t.skip('the WebDriver BiDi input of firefox-esr never returns while resume() is held back here');
  for (const s of stalls) {
    const page = await openPage(browser);
    await page.evaluateOnNewDocument(s.stall);
    await page.goto(server.url);
    await lineStarting(page, 'qb-ready', { timeout: 60000 });
    const pressed = page.lines.length;
    await pressPlay(page);
    assert.equal(await lineStarting(page, 'qb-not-started', { since: pressed, timeout: 60000 }), `qb-not-started ${s.step}`);
    const seen = await controlsSeen(page);
    assert.ok(seen.controlsShown && seen.buttonsShown, `${s.step}: the Play button is back`);
    assert.match(seen.status, s.words, s.step);
    assert.ok(!page.lines.some((l) => l.startsWith('qb-playing')), s.step);
    await playAndEndWithKey(page);
    await page.close();
  }
});

// --- Music that stops going on mid-run: the worker no longer rendering,
// so that the music runs out once the frames handed to the engine have
// been played. The page must say so within a second of the music's last
// frame, end the run and offer to play again. (A context suspended behind
// the page's back pauses the run instead: controls.test.mjs.)
const midRunStalls = ['the worker stops'];

test('music that stops going on mid-run is noticed within a second, said in words, and Play again plays', async () => {
  for (const what of midRunStalls) {
    const s = { what };
    const page = await openPage(browser);
    await page.evaluateOnNewDocument(() => {
      window.qbContexts = [];
      window.qbWorkers = [];
      const Context = window.AudioContext;
      window.AudioContext = class extends Context {
        constructor(...args) {
          super(...args);
          window.qbContexts.push(this);
        }
      };
      const PageWorker = window.Worker;
      window.Worker = class extends PageWorker {
        constructor(...args) {
          super(...args);
          window.qbWorkers.push(this);
        }
      };
      // Where the frames handed to the engine run out, by its clock.
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (when, ...rest) {
        window.qbMusicUntil = Math.max(window.qbMusicUntil || 0, when + this.buffer.duration);
        return start.call(this, when, ...rest);
      };
      window.qbStalls = {
        'the context stops': () => window.qbContexts.at(-1).suspend(),
        'the worker stops': () => window.qbWorkers.at(-1).terminate(),
      };
      const log = console.log;
      console.log = (...words) => {
        if (String(words[0]).startsWith('qb-stalled')) {
          window.qbStalledAt = performance.now();
          window.qbStalledClock = window.qbContexts.at(-1).currentTime;
          window.qbMusicRanOut = window.qbMusicUntil;
        }
        log.apply(console, words);
      };
    });
    await page.goto(server.url);
    await lineStarting(page, 'qb-ready', { timeout: 60000 });
    const pressed = page.lines.length;
    await page.click('#play');
    await lineStarting(page, 'qb-playing', { since: pressed, timeout: 60000 });
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(!page.lines.slice(pressed).some((l) => l.startsWith('qb-stalled')), `${s.what}: stalled before the stall`);
    const stalledFrom = await page.evaluate((name) => {
      window.qbStalls[name]();
      return performance.now();
    }, s.what);
    const stalled = await lineStarting(page, 'qb-stalled', { since: pressed, timeout: 20000 });
    // A stopped clock from the moment it stops; a worker's end once the
    // frames it had rendered have been played, by the engine's clock.
    const noticed = await page.evaluate((ms, name) => (name === 'the context stops' ? window.qbStalledAt - ms
      : (window.qbStalledClock - window.qbMusicRanOut) * 1000), stalledFrom, s.what);
    assert.ok(noticed >= 0 && noticed <= 1000, `${s.what}: noticed ${Math.round(noticed)} ms after the music stopped`);
    assert.match(stalled, /^qb-stalled \d+$/);
    assert.match(await lineStarting(page, 'qb-end', { since: pressed, timeout: 30000 }), /^qb-end stalled /, s.what);
    await lineStarting(page, 'qb-ready', { since: page.lines.indexOf(stalled), timeout: 60000 });
    const seen = await controlsSeen(page);
    assert.ok(seen.controlsShown && seen.buttonsShown, `${s.what}: the Play button is back`);
    assert.match(seen.status, /^The music stopped at 0:0\d and did not go on: .*Press Play again/, s.what);
    assert.match(seen.play, /Play again/, s.what);
    await playAndEndWithKey(page);
    await page.close();
  }
});

// Firefox answers outputLatency (and getOutputTimestamp) by a call to its
// sound server made under its audio graph's lock, which now and then
// deadlocks the tab at a context's first reads (its main thread and its
// sound stop for good, about one run in ten here): there the page
// must never ask. Nor elsewhere, where the answer is not the delay heard
// (play.js). A read of the test's own, outside Firefox, shows that the
// count below sees reads.
test('the page never asks the engine for its output latency, whose answer can hang the tab in Firefox', async () => {
  const page = await openPage(browser);
  await page.evaluateOnNewDocument(() => {
    window.latencyAsked = 0;
    const proto = window.AudioContext.prototype;
    const latency = Object.getOwnPropertyDescriptor(proto, 'outputLatency');
    window.latencyKnown = !!latency;
    if (latency) {
      Object.defineProperty(proto, 'outputLatency', {
        configurable: true,
        get() {
          window.latencyAsked++;
          return latency.get.call(this);
        },
      });
    }
    const stamp = proto.getOutputTimestamp;
    if (stamp) {
      proto.getOutputTimestamp = function getOutputTimestamp() {
        window.latencyAsked++;
        return stamp.call(this);
      };
    }
  });
  await page.goto(server.url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  // A second of the run, so that the page has drawn screens by its clock.
  await page.click('#play');
  await lineStarting(page, 'qb-playing', { timeout: 60000 });
  await new Promise((r) => setTimeout(r, 1000));
  const playing = page.lines.length;
  await page.keyboard.press('KeyQ');
  await lineStarting(page, 'qb-end key', { since: playing, timeout: 30000 });
  const { asked, known } = await page.evaluate(() => ({ asked: window.latencyAsked, known: window.latencyKnown }));
  assert.equal(asked, 0, `the page asked the engine its output latency ${asked} times`);
  if (engine !== 'firefox' && known) {
    const counted = await page.evaluate(() => {
      const context = new AudioContext();
      void context.outputLatency;
      context.close();
      return window.latencyAsked;
    });
    assert.equal(counted, 1, 'a read of the output latency counted');
  }
  await page.close();
});

// --- The end, and what the music leaves behind.

// Hides the page as a user does: another tab brought to the front, or in
// WebKitGTK, whose driver switches between MiniBrowser's tabs without
// selecting them, the window minimized. show() shows it again (the tab
// brought back to the front, the window restored).
async function hide(page) {
  if (engine === 'webkit') {
    await page.minimize();
    return { show: () => page.restore(), close: async () => {} };
  }
  const front = await browser.newPage();
  await front.bringToFront();
  return { show: () => page.bringToFront(), close: () => front.close() };
}

// Played from 90 s (?t=90), the hidden tab's last 18 s reach the music's
// end as a whole run's do. Firefox runs a hidden tab's animation frames
// 1, 2, 4 ... 32 s apart (38 s after hiding it, then 70 s here): from 58 s
// the end comes about 50 s after hiding, halfway between two of them.
// Chromium's whole run to the end in view is page.test.mjs's.
const hiddenFrom = engine === 'firefox' ? 58 : 90;

test('in a hidden tab, without animation frames, the music ends at 110.022 s and the show with it', async () => {
  const page = await openPage(browser);
  await page.evaluateOnNewDocument(() => {
    window.framesRun = 0;
    window.hiddenFrames = [];
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => request((t) => {
      window.framesRun++;
      if (document.visibilityState === 'hidden') window.hiddenFrames.push(Math.round(performance.now()));
      f(t);
    });
    const log = console.log;
    console.log = (...words) => {
      if (String(words[0]).startsWith('qb-end')) window.endedAt = Math.round(performance.now());
      log.apply(console, words);
    };
  });
  await page.goto(hiddenFrom ? `${server.url}?t=${hiddenFrom}` : server.url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  await page.click('#play');
  const playing = await lineStarting(page, 'qb-playing', { timeout: 60000 });
  const rate = Number(playing.split(' ')[2]);
  await new Promise((r) => setTimeout(r, 2000));
  const away = await hide(page);
  const hidden = await page.evaluate(() => ({ state: document.visibilityState, frames: window.framesRun }));
  assert.equal(hidden.state, 'hidden');
  assert.ok(hidden.frames > 0, 'animation frames before the tab was hidden');

  const stopped = await lineStarting(page, 'qb-music-stopped', { timeout: 150000 });
  // Played counts the frames heard from the start asked for.
  assert.equal(stopped.split(' ').slice(0, 4).join(' '), `qb-music-stopped time played ${Math.ceil((showEndMs * rate) / 1000) - hiddenFrom * rate}`,
    `the music plays from ${hiddenFrom} s to ${showEndMs} ms, then fades`);
  const end = await lineStarting(page, 'qb-end', { timeout: 30000 });
  assert.match(end, /^qb-end time /);
  await lineStarting(page, 'qb-ready', { since: page.lines.indexOf(end), timeout: 60000 });
  const after = await page.evaluate(() => ({ state: document.visibilityState, frames: window.framesRun, times: window.hiddenFrames, endedAt: window.endedAt }));
  assert.equal(after.state, 'hidden');
  if (engine !== 'firefox') assert.equal(after.frames, hidden.frames, 'no animation frame while hidden');
  else {
    // Firefox still runs a hidden page's animation frames now and then,
    // 1, 1, 2, 4 ... 64 s apart (its refresh driver for hidden pages backs
    // off, in its users' background tabs too, headless or not): those may
    // come, but none within a second of another, and none in the 5 s
    // before the end, which the music's own end has to bring.
    const seen = `animation frames while hidden at ${after.times.join(', ')} ms, the end at ${after.endedAt} ms`;
    after.times.forEach((ms, i) => assert.ok(i === 0 || ms - after.times[i - 1] >= 900, seen));
    assert.ok(after.endedAt - (after.times.at(-1) ?? 0) >= 5000, seen);
  }
  await away.close();
  await page.close();
});

// Hidden for a while, then shown again: the show has gone on composing
// in the hidden tab's wake-ups, so the first screen shown after is the
// one the music is at, soon after the tab is shown, and every screen
// shown is the one due at its moment, never one behind it racing to catch
// up, nor one early or out of order.
test('a tab shown again is in step within 200 ms, with no screen early, late or out of order', async (t) => {
  const page = await openPage(browser, `${server.url}?trace=1`);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const pressed = page.lines.length;
  await page.click('#play');
  await lineStarting(page, 'qb-playing', { since: pressed, timeout: 60000 });
  await new Promise((r) => setTimeout(r, 1500));
  const away = await hide(page);
  assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
  await new Promise((r) => setTimeout(r, 8000));
  await away.show();
  const visible = await lineStarting(page, 'qb-visible', { since: pressed, timeout: 10000 });
  await new Promise((r) => setTimeout(r, 1500));
  const keyed = page.lines.length;
  await page.keyboard.press('KeyQ');
  await lineStarting(page, 'qb-end key', { since: keyed, timeout: 30000 });
  await away.close();
  await page.close();

  const at = page.lines.indexOf(visible);
  const shownMs = Number(visible.split(' ')[1]);
  const frames = page.lines.slice(pressed).filter((l) => l.startsWith('qb-frame ')).map((l) => {
    const [, n, ms] = l.split(' ');
    return { n: Number(n), ms: Number(ms) };
  });
  frames.forEach((f, i) => {
    if (i > 0) assert.ok(f.n > frames[i - 1].n, `screen ${f.n} after screen ${frames[i - 1].n}`);
    // The run's first screen is shown at the click, before the music. The
    // line's ms is rounded: a screen shown in the last half ms of its time
    // reads as shown at the next one's. A screen is drawn at the animation
    // frame nearest its time, up to half a 60 Hz frame (8.3 ms) before it.
    if (f.n > 0) assert.ok(f.n >= Math.floor((f.ms - 0.5) / 33) && f.n <= Math.floor((f.ms + 9) / 33), `screen ${f.n} shown at ${f.ms} ms of music, when screen ${Math.floor(f.ms / 33)} was due`);
  });
  const next = page.lines.slice(at).find((l) => l.startsWith('qb-frame '));
  assert.ok(next, 'a screen shown after the tab came back');
  const [, n, ms] = next.split(' ').map(Number);
  assert.ok(ms - shownMs <= 200, `screen ${n} shown ${ms - shownMs} ms of music after the tab was shown`);
  assert.ok(shownMs > 9000, `the tab shown at ${shownMs} ms of music`);
  t.diagnostic(`shown again at ${shownMs} ms of music; screen ${n} shown at ${ms} ms`);
});

test('every end gives the music\'s module back: its worker\'s heap holds no more after many replays than after one', async () => {
  const page = await openPage(browser, server.url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const ends = [];
  for (let n = 0; n < 6; n++) {
    const from = page.lines.length;
    const line = await playAndEndWithKey(page);
    await lineStarting(page, 'qb-ready', { since: from, timeout: 60000 });
    const m = line.match(/^qb-music-stopped asked played \d+ rate \d+ modules (\d+) heap (\d+) top (\d+) held \d+$/);
    assert.ok(m, line);
    ends.push({ modules: Number(m[1]), heap: Number(m[2]), top: Number(m[3]) });
  }
  // A module never given back (about 1.5 MB of libopenmpt's heap each)
  // lifts the place of a new large block at every end, and then the heap.
  const seen = ends.map((e) => `${e.modules} ${e.heap} ${e.top}`).join(', ');
  for (const e of ends) {
    assert.equal(e.modules, 0, `modules held, heap and its top after each end: ${seen}`);
    assert.equal(e.top, ends[0].top, `modules held, heap and its top after each end: ${seen}`);
    assert.equal(e.heap, ends[0].heap, `modules held, heap and its top after each end: ${seen}`);
  }
  await page.close();
});
