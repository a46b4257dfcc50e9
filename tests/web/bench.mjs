// The page's budgets, measured (make bench-web): everything transferred,
// click to first frame, composing per frame in headless Chromium, the
// screens skipped in a whole paced run, and in a whole run on a phone
// (Chromium's mobile emulation, its processor slowed fourfold), the draw
// of a screen step by step on a desktop's sizes and on that phone; and
// screenshots of the page as it opens in each engine of QB_ENGINES,
// build/web-page-ENGINE.png. Prints figures; asserts nothing, since times
// depend on the machine's load. QB_BENCH names the parts to measure
// (pages, run, phone, phone-trace, draw; all but phone-trace by default),
// QB_PHONE_RUNS how many whole runs the phone plays of each (1).
import path from 'node:path';
import { build, engines, serve, launch, openPage, lineStarting } from './browser.mjs';

const server = await serve();
const wanted = (process.env.QB_ENGINES || engines.join(' ')).split(/[\s,]+/).filter(Boolean);
const parts = (process.env.QB_BENCH || 'pages run phone draw').split(/[\s,]+/).filter(Boolean);
const phoneRuns = Number(process.env.QB_PHONE_RUNS) || 1;
// A phone: 390x844 at three device pixels a pixel, touch, and a processor
// four times slower than this one.
const phone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const drawViews = [
  { name: '1920x1080', width: 1920, height: 1080, deviceScaleFactor: 1 },
  { name: '1366x768', width: 1366, height: 768, deviceScaleFactor: 1 },
  { name: 'phone', ...phone },
  { name: 'phone, processor 4x slower', ...phone, throttle: 4 },
];

try {
  for (const name of parts.includes('pages') ? wanted : []) {
    const browser = await launch(name);
    try {
      const page = await openPage(browser, server.url);
      await lineStarting(page, 'qb-ready', { timeout: 60000 });
      const file = path.join(build, `web-page-${name}.png`);
      await page.screenshot({ path: file });
      console.log(`the page as it opens in ${name}: ${file}`);
      await page.close();
    } finally {
      await browser.close();
    }
  }

  const browser = await launch('chromium');
  try {
    if (parts.includes('run')) {
      const from = server.served.length;
      const page = await openPage(browser, server.url);
      await lineStarting(page, 'qb-ready');
      const served = server.served.slice(from);
      const transferred = served.reduce((sum, [, bytes]) => sum + bytes, 0);
      console.log(`transferred: ${(transferred / 1e6).toFixed(2)} MB in ${served.length} files: ${served.map(([n]) => n).join(' ')}`);

      await page.click('#play');
      console.log(`click to first frame: ${(await lineStarting(page, 'qb-first-frame')).split(' ')[1]} ms`);
      console.log('a whole paced run (110 s) ...');
      console.log(`paced run: ${await lineStarting(page, 'qb-end', { timeout: 200000 })}`);
      await page.close();
    }

    // The phone as visitors have it, and traced (every screen hashed, as
    // the tests have it).
    const phoneQueries = [parts.includes('phone') && '', parts.includes('phone-trace') && '?trace=1'].filter((q) => q !== false);
    for (let i = 0; i < phoneQueries.length * phoneRuns; i++) {
      const query = phoneQueries[i % phoneQueries.length];
      const page = await openPage(browser);
      await page.setViewport(phone);
      await page.emulateCPUThrottling(4);
      await page.goto(`${server.url}${query}`);
      await lineStarting(page, 'qb-ready', { timeout: 120000 });
      await page.tap('#play');
      console.log(`phone, processor 4x slower: tap to first frame: ${(await lineStarting(page, 'qb-first-frame', { timeout: 60000 })).split(' ')[1]} ms`);
      console.log('a whole paced run on the phone (110 s) ...');
      console.log(`phone paced run${query}: ${await lineStarting(page, 'qb-end', { timeout: 200000 })}`);
      await page.close();
    }

    // Composing every frame, then the draw of 600 screens step by step.
    for (const v of parts.includes('draw') ? drawViews : []) {
      const page = await openPage(browser);
      await page.setViewport(v);
      if (v.throttle) await page.emulateCPUThrottling(v.throttle);
      await page.goto(`${server.url}?mode=bench`);
      console.log(`${v.name}: composing: ${await lineStarting(page, 'qb-bench ', { timeout: 300000 })}`);
      console.log(`${v.name}: drawing: ${await lineStarting(page, 'qb-bench-draw', { timeout: 300000 })}`);
      await page.close();
    }
  } finally {
    await browser.close();
  }
} finally {
  server.stop();
}
