// The page's budgets, measured (make bench-web): everything transferred,
// click to first frame, composing per frame in headless Chromium, the
// screens skipped in a whole paced run, and in a whole run on a phone
// (Chromium's mobile emulation, its processor slowed fourfold); and
// screenshots of the page as it opens in each engine of QB_ENGINES,
// build/web-page-ENGINE.png. Prints figures; asserts nothing, since times
// depend on the machine's load.
import path from 'node:path';
import { build, engines, serve, launch, openPage, lineStarting } from './browser.mjs';

const server = await serve();
const wanted = (process.env.QB_ENGINES || engines.join(' ')).split(/[\s,]+/).filter(Boolean);
try {
  for (const name of wanted) {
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

    // A phone: 390x844 at three device pixels a pixel, touch, and a
    // processor four times slower than this one.
    const phone = await openPage(browser);
    await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    await phone.emulateCPUThrottling(4);
    await phone.goto(server.url);
    await lineStarting(phone, 'qb-ready', { timeout: 120000 });
    await phone.tap('#play');
    console.log(`phone, processor 4x slower: tap to first frame: ${(await lineStarting(phone, 'qb-first-frame', { timeout: 60000 })).split(' ')[1]} ms`);
    console.log('a whole paced run on the phone (110 s) ...');
    console.log(`phone paced run: ${await lineStarting(phone, 'qb-end', { timeout: 200000 })}`);
    await phone.close();

    const bench = await openPage(browser, `${server.url}?mode=bench`);
    console.log(`composing: ${await lineStarting(bench, 'qb-bench')}`);
    await bench.close();
  } finally {
    await browser.close();
  }
} finally {
  server.stop();
}
