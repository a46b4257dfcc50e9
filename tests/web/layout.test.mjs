// The page on a phone held either way and on a large monitor: the picture,
// Play and the words all within the window, nothing to scroll; a tap on
// Play plays, a tap on the picture brings the controls, whose End ends the show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engine, serve, launch, openPage, lineStarting } from './browser.mjs';

let server, browser;

before(async () => {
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
  // The picture: 4:3, and at one device pixel a CSS pixel the largest
  // whole scale that leaves the words their room (one more would not fit).
  const picture = document.getElementById('screen').getBoundingClientRect();
  const words = document.getElementById('controls').getBoundingClientRect();
  const beside = getComputedStyle(document.getElementById('stage')).flexDirection === 'row';
  const scale = (picture.width * devicePixelRatio) / 640;
  if (Math.abs(picture.width / picture.height - 4 / 3) > 0.005) out.push(`picture ${picture.width}x${picture.height}, not 4:3`);
  if (devicePixelRatio < 2 && scale >= 1) {
    const more = (Math.round(scale) + 1) / devicePixelRatio;
    const fitsMore = 640 * more + (beside ? words.width : 0) <= innerWidth && 480 * more + (beside ? 0 : words.height) <= innerHeight;
    if (!Number.isInteger(scale) || fitsMore) out.push(`picture at scale ${scale}, not the largest whole one`);
  }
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
