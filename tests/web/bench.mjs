// The page's budgets, measured (make bench-web): everything transferred,
// click to first frame, composing per frame in headless Chromium, and the
// screens skipped in a whole paced run. Prints figures; asserts nothing,
// since times depend on the machine's load.
import { serve, launch, openPage, lineStarting } from './browser.mjs';

const server = await serve();
const browser = await launch();
try {
  const page = await openPage(browser);
  let transferred = 0;
  page.on('response', async (response) => {
    try {
      transferred += (await response.buffer()).length;
    } catch {
      // A response without a body (a redirect) carries nothing.
    }
  });
  await page.goto(`${server.url}?trace=0`);
  await lineStarting(page, 'qb-ready');
  await new Promise((r) => setTimeout(r, 500));
  console.log(`transferred: ${(transferred / 1e6).toFixed(2)} MB in ${page.requests.length} requests`);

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
