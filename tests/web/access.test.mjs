// The page by keyboard alone and as screen readers have it: Tab to Play,
// Enter plays and its key repeats never end the show, q does, and
// the focus is then on "Play again", which Space plays; the status line
// says each step (role="status") and the loading's progress as it goes;
// the names in the accessibility tree, where the engine gives the tree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { engine, serve, launch, openPage, lineStarting, puppeteerModule, accessibilityNodes } from './browser.mjs';

let server, browser;

before(async () => {
  server = await serve();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.stop();
});

// Every text the status line and the progress bar had, from the first
// parse on: the loading may be over before DOMContentLoaded.
function recordStatus() {
  window.qbSaid = [];
  new MutationObserver(() => {
    const status = document.getElementById('status');
    const bar = document.getElementById('progress');
    if (!status || !bar || status.textContent === window.qbSaid.at(-1)?.status) return;
    window.qbSaid.push({ status: status.textContent, value: bar.hidden ? null : bar.value, max: bar.max });
  }).observe(document, { childList: true, characterData: true, subtree: true });
}

const focus = (page) => page.evaluate(() => ({
  id: document.activeElement && document.activeElement.id,
  text: document.activeElement && document.activeElement.textContent,
  status: document.getElementById('status').textContent,
}));

// A held key's repeats, as the browser sends them: keydown with repeat set.
const repeatKey = (page, key) => page.evaluate((k) => {
  for (let i = 0; i < 5; i++) document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: k, repeat: true, bubbles: true }));
}, key);

test('by keyboard alone: Tab, Enter plays, its repeats do not end it, q does, and Space plays again from "Play again"', async () => {
  const page = await openPage(browser);
  await page.evaluateOnNewDocument(recordStatus);
  await page.goto(server.url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const said = await page.evaluate(() => window.qbSaid);
  const loading = said.filter((s) => /^Loading the show: \d+ % of [\d.]+ MB$/.test(s.status));
  assert.ok(loading.length >= 2, `the loading's progress said: ${JSON.stringify(said)}`);
  assert.ok(loading.some((s) => s.value > 0 && s.value < s.max), `a bar part way: ${JSON.stringify(loading)}`);
  assert.equal(said.at(-1).status, 'Ready: press Play.');

  await page.keyboard.press('Tab');
  assert.equal((await focus(page)).id, 'play');
  const pressed = page.lines.length;
  await page.keyboard.press('Enter');
  await lineStarting(page, 'qb-playing', { since: pressed, timeout: 60000 });
  assert.match((await focus(page)).status, /^Playing from 0:00\.$/);
  await repeatKey(page, 'Enter');
  await new Promise((r) => setTimeout(r, 1000));
  assert.ok(!page.lines.slice(pressed).some((l) => l.startsWith('qb-end')), 'a key repeat ended the show');
  await page.keyboard.press('KeyQ');
  await lineStarting(page, 'qb-end key', { since: pressed, timeout: 30000 });
  await lineStarting(page, 'qb-ready', { since: pressed, timeout: 60000 });
  const after = await focus(page);
  assert.deepEqual([after.id, after.text.trim(), after.status], ['play', '\u25b6 Play again', 'The show is over.']);

  const again = page.lines.length;
  await page.keyboard.press(' ');
  await lineStarting(page, 'qb-playing', { since: again, timeout: 60000 });
  await page.keyboard.press('Escape');
  await lineStarting(page, 'qb-end key', { since: again, timeout: 30000 });
  await page.close();
});

// The names the tree gives: the buttons without the glyph, the picture
// named for what it shows and how to stop it, the status line's words.
// Chromium gives the tree to puppeteer; Firefox's WebDriver BiDi and
// WebKit's WebDriver give none, so there the same is read from the page's
// own markup, as the tree takes it.
test('the accessibility tree names the buttons without the glyph, the picture and how to stop it, and the status', async () => {
  const page = await openPage(browser, server.url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  if (engine === 'chromium') {
    const nodes = await accessibilityNodes(page);
    const names = (role) => nodes.filter((n) => n.role === role).map((n) => n.name);
    // Install where Chromium offers to install the page.
    assert.deepEqual(names('button').filter((n) => n !== 'Install'), ['Play', 'Play fullscreen']);
    assert.ok(names('button').length <= 3, names('button').join(', '));
    assert.deepEqual(names('image'), ['The show: a landscape flown through a tunnel to music. Space pauses it, Escape ends it.']);
    const status = nodes.find((n) => n.role === 'status');
    assert.ok(status, 'a status in the tree');
    assert.equal(status.name || status.children.map((c) => c.name).join(''), 'Ready: press Play.');
    assert.ok(nodes.some((n) => n.role === 'alert'), 'an alert region in the tree');
  } else {
    const marks = await page.evaluate(() => ({
      glyph: document.querySelector('#play [aria-hidden="true"]').textContent,
      label: document.getElementById('play-label').textContent,
      image: [document.getElementById('screen').getAttribute('role'), document.getElementById('screen').getAttribute('aria-label')],
      status: [document.getElementById('status').getAttribute('role'), document.getElementById('status').textContent],
      alert: document.getElementById('problem').getAttribute('role'),
    }));
    assert.deepEqual(marks, {
      glyph: '\u25b6 ', label: 'Play',
      image: ['img', 'The show: a landscape flown through a tunnel to music. Space pauses it, Escape ends it.'],
      status: ['status', 'Ready: press Play.'], alert: 'alert',
    });
  }
  await page.close();
});

test('on a slow line (Chromium\'s Slow 3G) the bar and the figure move before Play', {
  skip: engine !== 'chromium' && 'only Chromium emulates a slow line here; the progress itself is checked above in every engine',
}, async () => {
  // A server of its own: a new origin, of which the browser keeps nothing.
  const slow = await serve();
  const page = await openPage(browser);
  try {
    const { PredefinedNetworkConditions } = puppeteerModule();
    await page.emulateNetworkConditions(PredefinedNetworkConditions['Slow 3G']);
    // The wait starts once the page's document is there: a wait begun on
    // the blank page is not carried over to the page it navigates to
    // (Chromium 156 with this puppeteer-core) and never resolves.
    await page.goto(slow.url, { waitUntil: 'domcontentloaded', timeout: 60000 });
    await page.waitForFunction(() => {
      const bar = document.getElementById('progress');
      return !bar.hidden && bar.value > 0 && /^Loading the show: \d+ %/.test(document.getElementById('status').textContent);
    }, { timeout: 60000 });
  } finally {
    // Its server stopped whatever happened, or the test file never ends.
    await page.close().catch(() => {});
    slow.stop();
  }
});
