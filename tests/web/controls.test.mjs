// The controls of a run: pause and resume, seeks by key, by the bar and by
// ?t= landing on the native screen for the new time with the music the
// native render from there, the volume (1 exactly at 100 %), the Media
// Session's metadata and handlers, the wake lock, a context suspended
// behind the page's back pausing it, one tab playing at a time, and the
// controls by keyboard and in the accessibility tree. Each run is short:
// a few seconds of the show, not the whole of it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { engine, build, serve, launch, openPage, lineStarting, nativeHashes, sleep, waitFor, accessibilityNodes } from './browser.mjs';

let server, browser, native;

before(async () => {
  server = await serve();
  browser = await launch();
  native = nativeHashes();
});

after(async () => {
  await browser?.close();
  server?.stop();
});

// A screen is drawn at the animation frame nearest its music: up to half
// a 60 Hz frame before it (8.3 ms), as the trace's whole ms round it.
const earliestMs = 9;
const frameLines = (page, since = 0) => page.lines.slice(since).filter((l) => l.startsWith('qb-frame ')).map((l) => {
  const [, n, ms, hash] = l.split(' ');
  return { n: Number(n), ms: Number(ms), hash };
});

// Records what the page asks of the platform: its contexts and gains, the
// Media Session's handlers and position, the wake lock's requests.
function recordPlatform() {
  window.qbContexts = [];
  window.qbGains = [];
  const Context = window.AudioContext;
  window.AudioContext = class extends Context {
    constructor(...args) {
      super(...args);
      window.qbContexts.push(this);
    }

    createGain() {
      const g = super.createGain();
      window.qbGains.push(g);
      return g;
    }
  };
  window.qbLocks = [];
  Object.defineProperty(navigator, 'wakeLock', {
    configurable: true,
    value: {
      request(type) {
        const lock = new EventTarget();
        lock.type = type;
        lock.released = false;
        lock.release = async () => {
          lock.released = true;
          lock.dispatchEvent(new Event('release'));
        };
        window.qbLocks.push(lock);
        return Promise.resolve(lock);
      },
    },
  });
  window.qbHandlers = {};
  window.qbPositions = [];
  if (navigator.mediaSession) {
    const session = navigator.mediaSession;
    const set = session.setActionHandler.bind(session);
    session.setActionHandler = (action, handler) => {
      window.qbHandlers[action] = handler;
      try { set(action, handler); } catch { /* not known here */ }
    };
    const position = session.setPositionState ? session.setPositionState.bind(session) : null;
    session.setPositionState = (state) => {
      window.qbPositions.push(state);
      if (position) position(state);
    };
  }
}

const locks = (page) => page.evaluate(() => window.qbLocks.map((l) => l.released));
const contextState = (page) => page.evaluate(() => window.qbContexts.at(-1).state);
const barState = (page) => page.evaluate(() => ({
  play: document.getElementById('c-play').textContent,
  time: document.getElementById('c-time').textContent,
  status: document.getElementById('status').textContent,
  hidden: document.getElementById('bar').hidden,
  gone: document.getElementById('bar').classList.contains('gone'),
  focus: document.activeElement && document.activeElement.id,
}));

async function started(query = '?trace=1') {
  const page = await openPage(browser);
  await page.evaluateOnNewDocument(recordPlatform);
  await page.goto(`${server.url}${query}`);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const pressed = page.lines.length;
  await page.click('#play');
  await lineStarting(page, 'qb-playing', { since: pressed, timeout: 60000 });
  return page;
}

// A seek's line and the screens after it: the screen it lands on is the
// native screen for its time, and so is each one shown after it.
async function landsOn(page, since, n, what) {
  const sought = await lineStarting(page, 'qb-sought ', { since, timeout: 20000 });
  assert.equal(Number(sought.split(' ')[1]), n, `${what}: ${sought}`);
  await waitFor(`${what}: the screen sought`, () => frameLines(page, since).some((f) => f.n === n), 20000);
  const frames = frameLines(page, since);
  const at = frames.findIndex((f) => f.n === n);
  for (const f of frames.slice(at)) assert.equal(f.hash, native[f.n], `${what}: screen ${f.n}`);
  return page.lines.indexOf(sought);
}

const pausedAt = async (page, since) => Number((await lineStarting(page, 'qb-paused', { since, timeout: 20000 })).split(' ')[2]);

test('Space pauses (no new screen, the context held) and resumes where it was; seeks by key and by the bar land on the native screen', async () => {
  const page = await started();
  await sleep(1500);
  let since = page.lines.length;
  await page.keyboard.press(' ');
  const ms = await pausedAt(page, since);
  assert.equal(await contextState(page), 'suspended');
  await sleep(300);
  const held = page.lines.length;
  await sleep(1000);
  assert.deepEqual(frameLines(page, held), [], 'no screen while paused');
  assert.match((await barState(page)).status, /^Paused at 0:0\d\.$/);

  assert.ok(ms > 1000 && ms < 4000, `paused at ${ms}`);

  // Paused, each seek is from a known time (after Home, exactly); the run
  // stays paused. Left at 0 stays at 0; the bar's end is the last screen.
  let at = 0;
  const seeks = [
    ['Home', null], ['ArrowLeft', -5000], ['ArrowRight', 5000], ['ArrowRight', 5000], ['KeyL', 10000], ['ArrowLeft', -5000],
    ['KeyJ', -10000], ['bar 110', 110000], ['bar 61', 61000],
  ];
  for (const [key, by] of seeks) {
    since = page.lines.length;
    if (key.startsWith('bar')) {
      // As a drag let go there.
      await page.evaluate((value) => {
        const bar = document.getElementById('c-seek');
        bar.value = value;
        bar.dispatchEvent(new Event('input', { bubbles: true }));
        bar.dispatchEvent(new Event('change', { bubbles: true }));
      }, key.split(' ')[1]);
      at = Math.min(by, 3333 * 33);
    } else {
      await page.keyboard.press(key);
      at = by === null ? 0 : Math.max(0, at + by);
    }
    await landsOn(page, since, Math.floor(at / 33), key);
    await lineStarting(page, 'qb-sought-music', { since, timeout: 20000 });
  }
  assert.equal(await contextState(page), 'suspended', 'still paused after the seeks');
  assert.match((await barState(page)).time, /^1:01 \/ 1:50$/);

  // Resumed: the screens go on from there, each in its time.
  since = page.lines.length;
  await page.keyboard.press('KeyK');
  await lineStarting(page, 'qb-resumed', { since, timeout: 20000 });
  await waitFor('screens after the resume', () => frameLines(page, since).length >= 5, 20000);
  const after = frameLines(page, since);
  // Within a second of the sought screen; in WebKit within three, whose
  // MiniBrowser draws in software and, on a busy machine, may give the
  // page its first animation frame after a resume a second late (the
  // screens then drawn are still checked, each the native one in its time).
  const within = engine === 'webkit' ? 90 : 30;
  assert.ok(after[0].n > 1848 && after[0].n < 1848 + within, `the first screen after the resume: ${after[0].n}`);
  for (const f of after) {
    assert.equal(f.hash, native[f.n], `screen ${f.n}`);
    assert.ok(f.ms >= f.n * 33 - earliestMs, `screen ${f.n} at ${f.ms} ms`);
  }
  // While playing, a seek lands too.
  since = page.lines.length;
  await page.keyboard.press('KeyJ');
  const sought = await lineStarting(page, 'qb-sought ', { since, timeout: 20000 });
  const n = Number(sought.split(' ')[1]);
  assert.ok(n * 33 >= 61000 - 10000 && n * 33 < 61000 - 10000 + 3000, sought);
  await landsOn(page, since, n, 'j while playing');
  since = page.lines.length;
  await page.keyboard.press('Escape');
  await lineStarting(page, 'qb-end key', { since, timeout: 20000 });
  await page.close();
});

test('?t= starts there: the first screen and the music from there are the native ones', async () => {
  const n = Math.floor(42000 / 33);
  const page = await started('?trace=1&t=42');
  await waitFor('screens', () => frameLines(page).length >= 3, 20000);
  const frames = frameLines(page);
  assert.equal(frames[0].n, n, 'the first screen');
  for (const f of frames) assert.equal(f.hash, native[f.n], `screen ${f.n}`);
  assert.ok(frames.every((f) => f.ms >= f.n * 33 - earliestMs));
  await page.keyboard.press('KeyQ');
  await lineStarting(page, 'qb-end key', { timeout: 20000 });
  await page.close();
  // The music a seek to screen n plays, rendered offline: the native
  // render from the same frame on, as the whole run renders it.
  const from = (42000 * 44100) / 1000;
  const frames2 = 44100;
  const reference = spawnSync(path.join(build, 'web-native-reference'), [path.join(build, 'show'), '--sound', String(frames2), String(from)], { encoding: 'utf8' });
  assert.equal(reference.status, 0, reference.stderr);
  const sound = await openPage(browser, `${server.url}?mode=sound&frames=${frames2}&from=${from}`);
  assert.equal(await lineStarting(sound, 'qb-sound'), `qb-sound ${reference.stdout.trim()}`);
  await sound.close();
});

// A pause fades the music out and suspends the context once the fade is
// heard: a resume pressed before then plays on, and the pause does not
// suspend the context after it.
test('a resume pressed while the pause still fades out plays on', async () => {
  const page = await started();
  await sleep(1500);
  const since = page.lines.length;
  await page.evaluate(() => {
    for (let i = 0; i < 2; i++) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k' }));
  });
  await lineStarting(page, 'qb-resumed', { since, timeout: 20000 });
  await sleep(1000);
  const later = page.lines.length;
  await waitFor('screens after the resume', () => frameLines(page, later).length >= 3, 20000);
  assert.equal(await contextState(page), 'running');
  assert.deepEqual(page.lines.slice(since).filter((l) => l.startsWith('qb-paused')), [], 'no pause taken');
  await page.keyboard.press('KeyQ');
  await lineStarting(page, 'qb-end key', { since, timeout: 20000 });
  await page.close();
});

// The gain moves on the context's clock, when the audio is next rendered:
// in WebKitGTK that clock may stand still for a few hundred ms of a run's
// first second, so each step waits for the gain to get there.
test('volume: 9 and 0 step it, m mutes, the slider sets it, and at 100 % the gain is 1 exactly', async () => {
  const page = await started('');
  const gain = () => page.evaluate(() => window.qbGains.at(-1).gain.value);
  const reaches = async (value, what) => {
    let g;
    await waitFor(`${what}: the gain at ${value}`, async () => Math.abs((g = await gain()) - value) < 1e-6, 5000)
      .catch(() => assert.fail(`${what}: gain ${g}, not ${value}`));
  };
  assert.equal(await gain(), 1);
  const steps = [
    ['9', 0.81, 'Volume 90 %.'], ['9', 0.64, 'Volume 80 %.'], ['KeyM', 0, 'Muted.'], ['KeyM', 0.64, 'Volume 80 %.'],
    ['0', 0.81, 'Volume 90 %.'], ['0', 1, 'Volume 100 %.'], ['0', 1, 'Volume 100 %.'],
  ];
  for (const [key, value, words] of steps) {
    await page.keyboard.press(key);
    await reaches(value, key);
    assert.equal((await barState(page)).status, words, key);
  }
  assert.equal(await gain(), 1, 'exactly 1 at 100 %');
  await page.evaluate(() => {
    const v = document.getElementById('c-volume');
    v.value = '50';
    v.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await reaches(0.25, 'the slider at 50');
  await page.keyboard.press('Escape');
  await lineStarting(page, 'qb-end key', { timeout: 20000 });
  await page.close();
});

test('the Media Session has the title, the icon and every handler, which pause, play, seek and stop; the wake lock is held only while playing', async () => {
  const page = await started('?trace=1');
  const meta = await page.evaluate(() => navigator.mediaSession && navigator.mediaSession.metadata && {
    title: navigator.mediaSession.metadata.title, artwork: navigator.mediaSession.metadata.artwork.map((a) => a.src),
  });
  if (meta) {
    assert.equal(meta.title, 'Quellbrook');
    assert.match(meta.artwork[0], /\/icon-192\.[0-9a-f]{10}\.png$/);
  }
  const handlers = await page.evaluate(() => Object.keys(window.qbHandlers).sort());
  assert.deepEqual(handlers, meta ? ['pause', 'play', 'seekbackward', 'seekforward', 'seekto', 'stop'] : [], 'handlers');
  await waitFor('the wake lock', async () => (await locks(page)).length === 1, 5000);
  assert.deepEqual(await locks(page), [false], 'held while playing');
  if (!meta) {
    await page.close();
    return;
  }
  const act = (action, details) => page.evaluate((a, d) => window.qbHandlers[a](d), action, details);
  let since = page.lines.length;
  await act('pause');
  await pausedAt(page, since);
  await waitFor('the lock released on the pause', async () => (await locks(page))[0] === true, 5000);
  const paused = await page.evaluate(() => [navigator.mediaSession.playbackState, window.qbPositions.at(-1)]);
  assert.equal(paused[0], 'paused');
  assert.equal(paused[1].duration, 110.022);
  since = page.lines.length;
  await act('seekto', { action: 'seekto', seekTime: 30 });
  await landsOn(page, since, Math.floor(30000 / 33), 'seekto');
  since = page.lines.length;
  await act('seekforward', { action: 'seekforward' });
  await landsOn(page, since, Math.floor(40000 / 33), 'seekforward');
  since = page.lines.length;
  await act('seekbackward', { action: 'seekbackward', seekOffset: 5 });
  await landsOn(page, since, Math.floor(35000 / 33), 'seekbackward');
  since = page.lines.length;
  await act('play');
  await lineStarting(page, 'qb-resumed', { since, timeout: 20000 });
  await waitFor('the lock taken again', async () => (await locks(page)).length === 2, 5000);
  assert.equal(await page.evaluate(() => navigator.mediaSession.playbackState), 'playing');
  const position = await page.evaluate(() => window.qbPositions.at(-1).position);
  assert.ok(position >= 35 && position < 40, `position ${position}`);
  since = page.lines.length;
  await act('stop');
  await lineStarting(page, 'qb-end stop', { since, timeout: 20000 });
  await waitFor('the lock released at the end', async () => (await locks(page)).every((r) => r), 5000);
  await page.close();
});

test('a context suspended behind the page\'s back pauses the run and offers Resume, which plays on', async () => {
  const page = await started('?trace=1');
  // Suspended once the show is under way: in a busy WebKit the context's
  // clock may not have started a second after Play.
  await waitFor('screens shown', () => frameLines(page, 0).length >= 30, 20000);
  let since = page.lines.length;
  await page.evaluate(() => window.qbContexts.at(-1).suspend());
  assert.match(await lineStarting(page, 'qb-paused system', { since, timeout: 5000 }), /^qb-paused system \d+$/);
  await sleep(1500);
  assert.ok(!page.lines.slice(since).some((l) => /^qb-(end|stalled)/.test(l)), 'it did not end');
  const seen = await barState(page);
  assert.equal(seen.play, 'Resume');
  assert.equal(seen.focus, 'c-play');
  assert.match(seen.status, /^Paused at 0:0\d: the system took the sound .*Press Resume/);
  since = page.lines.length;
  await page.click('#c-play');
  await lineStarting(page, 'qb-resumed', { since, timeout: 20000 });
  await waitFor('screens after the resume', () => frameLines(page, since).length >= 3, 20000);
  for (const f of frameLines(page, since)) assert.equal(f.hash, native[f.n], `screen ${f.n}`);
  await page.keyboard.press('Escape');
  await lineStarting(page, 'qb-end key', { since, timeout: 20000 });
  await page.close();
});

test('a second tab that starts playing pauses the first', { skip: engine === 'webkit' && 'WebKit\'s pages here are separate browsers' }, async () => {
  const first = await started('');
  const second = await started('');
  const paused = await lineStarting(first, 'qb-paused tab', { timeout: 10000 });
  assert.match(paused, /^qb-paused tab \d+$/);
  assert.ok(!second.lines.some((l) => l.startsWith('qb-paused')), 'the second plays on');
  for (const page of [second, first]) {
    await page.keyboard.press('KeyQ');
    await lineStarting(page, 'qb-end key', { timeout: 20000 });
    await page.close();
  }
});

// The bar's controls by Tab, each with its name; other keys do nothing;
// the bar leaves the picture after 3 s without input and comes back.
test('the controls: named, reached by Tab, hidden after 3 s and back on input; other keys do nothing', async () => {
  const page = await started('');
  const since = page.lines.length;
  for (const key of ['Shift', 'Control', 'KeyA', 'KeyX', 'ArrowUp', 'Enter']) await page.keyboard.press(key);
  await sleep(500);
  assert.deepEqual(page.lines.slice(since).filter((l) => /^qb-(end|paused|sought)/.test(l)), [], 'other keys did something');
  // The page's own controls (the picture alone, Install where the browser
  // offers it) stay reachable beside the bar; from them Tab may pass
  // through the document before the bar.
  const order = [];
  for (let i = 0; i < 9; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => {
      const e = document.activeElement;
      const label = e.labels && e.labels.length ? e.labels[0].textContent : e.textContent;
      return `${e.tagName.toLowerCase()} ${e.getAttribute('aria-label') || label}`;
    }));
  }
  const page_own = ['input The picture alone, without its black bands', 'button Install'];
  const bar = order.filter((o) => !page_own.includes(o) && !o.startsWith('body '));
  assert.deepEqual(bar.slice(0, 6), ['button Pause', 'input Show time', 'button Mute', 'input Volume', 'button Fullscreen', 'button End'],
                   JSON.stringify(order));
  if (engine === 'chromium') {
    const nodes = await accessibilityNodes(page);
    const named = nodes.filter((n) => ['button', 'slider'].includes(n.role)).map((n) => `${n.role} ${n.name}`);
    assert.deepEqual(named, ['button Pause', 'slider Show time', 'button Mute', 'slider Volume', 'button Fullscreen', 'button End']);
  }
  // Focus out of the bar, no input: gone after 3 s, back on a move.
  await page.evaluate(() => document.activeElement.blur());
  await page.evaluate(() => window.dispatchEvent(new PointerEvent('pointermove')));
  await sleep(3600);
  assert.equal((await barState(page)).gone, true, 'hidden after 3 s');
  await page.evaluate(() => window.dispatchEvent(new PointerEvent('pointermove')));
  assert.equal((await barState(page)).gone, false, 'back on input');
  await page.keyboard.press('KeyQ');
  await lineStarting(page, 'qb-end key', { since, timeout: 20000 });
  await page.close();
});
