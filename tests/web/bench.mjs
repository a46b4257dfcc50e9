// The page's budgets, measured (make bench-web): everything transferred,
// click to first frame, composing per frame in headless Chromium, and the
// screens skipped in a whole paced run; and a screenshot of the page as it
// opens, build/web-page.png. Prints figures; asserts nothing,
// since times depend on the machine's load.
import path from 'node:path';
import { build, serve, launch, openPage, lineStarting } from './browser.mjs';

const server = await serve();
const browser = await launch();
try {
  const page = await openPage(browser, server.url);
  await lineStarting(page, 'qb-ready');
  await page.screenshot({ path: path.join(build, 'web-page.png') });
  console.log(`the page as it opens: ${path.join(build, 'web-page.png')}`);
  const transferred = server.served.reduce((sum, [, bytes]) => sum + bytes, 0);
  console.log(`transferred: ${(transferred / 1e6).toFixed(2)} MB in ${server.served.length} files: ${server.served.map(([n]) => n).join(' ')}`);

  await page.click('#play');
  console.log(`click to first frame: ${(await lineStarting(page, 'qb-first-frame')).split(' ')[1]} ms`);
  console.log('a whole paced run (110 s) ...');
  const end = await lineStarting(page, 'qb-end', { timeout: 200000 });
  console.log(`paced run: ${end}`);
  await page.close();

  const bench = await openPage(browser, `${server.url}?mode=bench`);
  console.log(`composing: ${await lineStarting(bench, 'qb-bench')}`);
  await bench.close();
} finally {
  await browser.close();
  server.stop();
}
