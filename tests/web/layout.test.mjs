// The page on a phone held either way and on a large monitor: the picture,
// Play and the words all within the window, nothing to scroll; a tap on
// Play plays, a tap on the picture brings the controls, whose End ends the show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engine, serve, launch, openPage, lineStarting, nativeHashes } from './browser.mjs';

let server, browser, native;

before(async () => {
  native = nativeHashes();
  server = await serve();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.stop();
});

// Phones at three device pixels to a CSS pixel, a monitor at one.
const windows = [
  { name: 'a phone upright', width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
  { name: 'a phone sideways', width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
  { name: 'a 1920x1080 monitor', width: 1920, height: 1080, deviceScaleFactor: 1 },
  { name: 'a 1024x768 window', width: 1024, height: 768, deviceScaleFactor: 1 },
  // 400 % zoom of a 1280x1024 window: the reflow that WCAG asks for.
  { name: '320 CSS px wide (1280x1024 at 400 %)', width: 320, height: 256, deviceScaleFactor: 1 },
];

// What lies outside the window, by element; empty when all is in view.
function outside() {
  const out = [];
  for (const id of ['screen', 'play', 'play-fullscreen', 'note']) {
    const r = document.getElementById(id).getBoundingClientRect();
    if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
      out.push(`${id} at ${Math.round(r.left)},${Math.round(r.top)}..${Math.round(r.right)},${Math.round(r.bottom)}`);
  }
  const s = document.scrollingElement;
  if (s.scrollWidth > innerWidth || s.scrollHeight > innerHeight) out.push(`scrolls to ${s.scrollWidth}x${s.scrollHeight}`);
  // The picture: 4:3, as large as the room beside or above the words
  // allows (it reaches the window's edge or the words' on one side, to
  // within the 3 device pixels that keep it exactly 4:3), its canvas one
  // pixel a device pixel.
  const canvas = document.getElementById('screen');
  const picture = canvas.getBoundingClientRect();
  const words = document.getElementById('controls').getBoundingClientRect();
  const beside = getComputedStyle(document.getElementById('stage')).flexDirection === 'row';
  const px = 4 / devicePixelRatio;
  if (Math.abs(picture.width / picture.height - 4 / 3) > 0.005) out.push(`picture ${picture.width}x${picture.height}, not 4:3`);
  const roomWidth = innerWidth - (beside ? words.width : 0), roomHeight = innerHeight - (beside ? 0 : words.height);
  if (picture.width < roomWidth - px && picture.height < roomHeight - px)
    out.push(`picture ${picture.width}x${picture.height} in a room of ${roomWidth}x${roomHeight}: it could be larger`);
  if (Math.abs(canvas.width - picture.width * devicePixelRatio) > 0.5 || Math.abs(canvas.height - picture.height * devicePixelRatio) > 0.5)
    out.push(`canvas ${canvas.width}x${canvas.height} for ${picture.width * devicePixelRatio}x${picture.height * devicePixelRatio} device pixels`);
  return { out, room: `${innerWidth}x${innerHeight}`, width: innerWidth };
}

for (const w of windows) {
  // In WebKitGTK, WebDriver sizes the browser's window (the page has a
  // little less) at one device pixel a pixel.
  test(`on ${w.name} the picture, Play and the words are in view without scrolling`, async (t) => {
    const page = await openPage(browser);
    await page.setViewport(w);
    await page.goto(server.url);
    await lineStarting(page, 'qb-ready', { timeout: 60000 });
    const seen = await page.evaluate(outside);
    // WebKitGTK's MiniBrowser keeps its window wider than 320 pixels.
    if (w.width === 320 && engine === 'webkit' && seen.width > 330)
      return t.skip(`WebKitGTK's window here is at least ${seen.width} CSS px wide: the reflow at 320 px is held in chromium and firefox`);
    assert.deepEqual(seen.out, [], `in ${seen.room}`);
    // Turned the other way, the page fits again.
    if (w.isMobile) {
      await page.setViewport({ ...w, width: w.height, height: w.width });
      await page.waitForFunction((wide) => innerWidth > innerHeight === wide, {}, w.height > w.width);
      // The window may be seen turned before the page has had its resize
      // event, which comes in the next frame's rendering, before its
      // animation frames: read after two.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const turned = await page.evaluate(outside);
      assert.deepEqual(turned.out, [], `turned, in ${turned.room}`);
    }
    await page.close();
  });
}

test('a tap on Play plays; a tap on the picture brings the controls, and a tap on End ends the show', {
  skip: engine === 'webkit' && 'WebKitGTK\'s WebDriver here takes a touch pointer\'s actions but gives the page a mouse (no touch events, pointerType mouse): tapped in chromium and firefox',
}, async () => {
  const page = await openPage(browser);
  await page.setViewport(windows[0]);
  await page.goto(server.url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  await page.tap('#play');
  await lineStarting(page, 'qb-first-frame', { timeout: 60000 });
  const playing = page.lines.length;
  await page.tap('#screen');
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!page.lines.slice(playing).some((l) => l.startsWith('qb-end')), 'a tap on the picture ended the show');
  await page.tap('#c-end');
  assert.match(await lineStarting(page, 'qb-end', { since: playing, timeout: 30000 }), /^qb-end asked /);
  await page.close();
});

// The picture held to the screen it was drawn from (the page's own, as
// screen.js keeps it), scaled here as the sharp fill is defined: blown up by
// nearest-neighbour to the whole scale at or above, that sampled linearly
// at the canvas's pixel centres. Per channel: the mean and largest
// difference from that, and the means from plain linear and nearest.
async function fillSeen() {
  const href = document.querySelector('link[rel=modulepreload][href*="screen"]').href;
  const { shownScreen } = await import(href);
  const canvas = document.getElementById('screen');
  const s = shownScreen();
  const W = canvas.width, H = canvas.height;
  const seen = canvas.getContext('2d').getImageData(0, 0, W, H).data;
  const crop = document.getElementById('crop').checked;
  const [px, py, pw, ph] = crop ? [64, 48, 512, 384] : [0, 0, 640, 480];
  const tap = (i, n, out, by) => {
    if (by < 0) {
      const at = Math.floor(((i + 0.5) * n) / out);
      return [at, at, 0];
    }
    const k = by || 1, line = n * k;
    const u = Math.min(Math.max(((i + 0.5) * line) / out - 0.5, 0), line - 1);
    const j = Math.floor(u);
    return [Math.floor(j / k), Math.floor(Math.min(j + 1, line - 1) / k), u - j];
  };
  const against = (bx, by) => {
    const cols = Array.from({ length: W }, (_, x) => tap(x, pw, W, bx));
    let sum = 0, largest = 0;
    for (let y = 0; y < H; y++) {
      const [y0, y1, wy] = tap(y, ph, H, by);
      for (let x = 0; x < W; x++) {
        const [x0, x1, wx] = cols[x];
        for (let c = 0; c < 3; c++) {
          const at = (xx, yy) => s[((py + yy) * 640 + px + xx) * 4 + c];
          const top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx, bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
          const d = Math.abs(Math.round(top * (1 - wy) + bottom * wy) - seen[(y * W + x) * 4 + c]);
          sum += d;
          if (d > largest) largest = d;
        }
      }
    }
    return { mean: sum / (W * H * 3), largest };
  };
  const kx = Math.ceil(W / pw), ky = Math.ceil(H / ph);
  // The screen drawn from, as RGB, hashed as the trace hashes it.
  const rgb = new Uint8Array(640 * 480 * 3);
  for (let i = 0, j = 0; j < rgb.length; i += 4, j += 3) rgb.set(s.subarray(i, i + 3), j);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', rgb));
  const hash = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
  return { size: `${W}x${H}`, whole: W === pw * kx && H === ph * ky, sharp: against(kx, ky), linear: against(0, 0).mean, nearest: against(-1, -1).mean, hash };
}

const fills = [
  { name: 'a 1280x800 laptop', width: 1280, height: 800, deviceScaleFactor: 1 },
  { name: 'a 1366x768 laptop', width: 1366, height: 768, deviceScaleFactor: 1 },
  { name: 'a 1920x1080 monitor', width: 1920, height: 1080, deviceScaleFactor: 1 },
  { name: 'a phone upright', width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
  { name: 'a phone sideways', width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
  // Room for exactly 1280x960 device pixels: a whole scale.
  { name: 'a 640x900 window at 2 device pixels', width: 640, height: 900, deviceScaleFactor: 2 },
];

for (const w of fills) {
  test(`on ${w.name} the picture is the sharp fill of the screen, exact where the scale is whole`, {
    skip: engine === 'webkit' && w.deviceScaleFactor !== 1 && 'WebKitGTK\'s WebDriver sizes a window at one device pixel a pixel',
  }, async () => {
    const page = await openPage(browser);
    await page.setViewport(w);
    await page.goto(server.url);
    await lineStarting(page, 'qb-ready', { timeout: 60000 });
    for (const crop of [false, true]) {
      if ((await page.evaluate(() => document.getElementById('crop').checked)) !== crop) await page.click('#crop');
      const seen = await page.evaluate(fillSeen);
      const what = `${crop ? 'cropped, ' : ''}${seen.size}: ${JSON.stringify(seen)}`;
      console.log(`# ${w.name}: ${what}`);
      // Drawn from the show's first screen, as the native show composes it.
      assert.equal(seen.hash, native[0], `not drawn from the show's first screen, ${what}`);
      if (seen.whole) {
        assert.equal(seen.sharp.largest, 0, `not each pixel repeated, ${what}`);
        continue;
      }
      // Within a step everywhere (the fill's weights are 256ths; the
      // three engines measured 0.004 to 0.013 on the mean, 1 at most).
      assert.ok(seen.sharp.mean <= 0.5 && seen.sharp.largest <= 1, `not the sharp fill, ${what}`);
      if (seen.size.split('x')[0] > (crop ? 512 : 640)) {
        assert.ok(seen.linear > 2 * seen.sharp.mean, `as plain linear, ${what}`);
        assert.ok(seen.nearest > 2 * seen.sharp.mean, `as nearest, ${what}`);
      }
    }
    // The picture alone is the page's setting: kept for the next visit.
    await page.goto(server.url);
    await lineStarting(page, 'qb-ready', { timeout: 60000 });
    assert.equal(await page.evaluate(() => document.getElementById('crop').checked), true, 'the setting was not kept');
    await page.click('#crop');
    await page.close();
  });
}

test('a phone sideways, fullscreen, fills the height', {
  skip: engine === 'webkit' && 'WebKitGTK\'s WebDriver sizes a window at one device pixel a pixel',
}, async () => {
  const page = await openPage(browser);
  await page.setViewport(fills[4]);
  await page.goto(server.url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  await page.click('#play-fullscreen');
  await lineStarting(page, 'qb-first-frame', { timeout: 60000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const seen = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const r = c.getBoundingClientRect();
    return { fullscreen: !!document.fullscreenElement, height: r.height, room: innerHeight, backing: c.height, ratio: devicePixelRatio };
  });
  assert.equal(seen.fullscreen, true);
  assert.ok(Math.abs(seen.height - seen.room) <= 1 / seen.ratio + 0.01, JSON.stringify(seen));
  assert.equal(seen.backing, Math.floor(seen.room * seen.ratio), JSON.stringify(seen));
  await page.close();
});

// At 400 % zoom the room left beside the words is small; after the end,
// with more words, the picture keeps the size it had.
test('at 400 % zoom the picture keeps its size after the end', async () => {
  const page = await openPage(browser);
  await page.setViewport(windows[4]);
  await page.goto(server.url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const size = () => page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return `${r.width}x${r.height}`;
  });
  const ready = await size();
  await page.click('#play');
  await lineStarting(page, 'qb-first-frame', { timeout: 60000 });
  const playing = page.lines.length;
  await page.keyboard.press('KeyQ');
  await lineStarting(page, 'qb-ready', { since: playing, timeout: 60000 });
  assert.equal(await size(), ready);
  await page.close();
});
