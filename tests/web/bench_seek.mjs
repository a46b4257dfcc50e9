// Seeks timed (make bench-web-seek): from the key to the sought screen
// shown, and to the music from there started, in each engine of
// QB_ENGINES. Each seek lands on a time no run has reached, paused and
// while playing, once the screens to seek to are all kept (qb-scouted)
// and once right after Play, before they are (and one seek far ahead
// then, before any screen there is kept), and a start at ?t=100. Prints figures; asserts
// nothing, since times depend on the machine's load.
import { engines, serve, launch, openPage, lineStarting, sleep } from './browser.mjs';

const server = await serve();
const wanted = (process.env.QB_ENGINES || 'chromium firefox').split(/[\s,]+/).filter((e) => engines.includes(e));
// Each from the time before: key, then the screen it must land on.
const seeks = ['KeyL', 'KeyL', 'KeyL', 'ArrowRight', 'KeyJ', 'Home', 'KeyL', 'KeyL', 'KeyL', 'KeyL', 'KeyL', 'KeyL', 'KeyL', 'KeyL'];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function timed(page, label) {
  const screens = [], music = [];
  for (const key of seeks) {
    const since = page.lines.length;
    await page.keyboard.press(key);
    screens.push(Number((await lineStarting(page, 'qb-sought ', { since, timeout: 60000 })).split(' ')[3]));
    music.push(Number((await lineStarting(page, 'qb-sought-music', { since, timeout: 60000 })).split(' ')[2]));
  }
  console.log(`${label}: ${seeks.length} seeks: screen shown median ${median(screens)} ms, worst ${Math.max(...screens)} ms; music started median ${median(music)} ms, worst ${Math.max(...music)} ms`);
}

try {
  for (const name of wanted) {
    const browser = await launch(name);
    try {
      for (const when of ['screens kept', 'right after Play']) {
        const page = await openPage(browser, server.url);
        await lineStarting(page, 'qb-ready', { timeout: 60000 });
        if (when === 'screens kept') console.log(`${name}: screens kept in ${(await lineStarting(page, 'qb-scouted', { timeout: 120000 })).split(' ')[1]} ms from Ready`);
        await page.click('#play');
        await lineStarting(page, 'qb-playing', { timeout: 60000 });
        await timed(page, `${name}, ${when}, playing`);
        await page.keyboard.press(' ');
        await lineStarting(page, 'qb-paused', { timeout: 10000 });
        await page.keyboard.press('Home');
        await sleep(1000);
        await timed(page, `${name}, ${when}, paused`);
        await page.keyboard.press('KeyQ');
        await lineStarting(page, 'qb-end', { timeout: 30000 });
        await page.close();
      }
      // Far ahead before any screen there is kept.
      const far = await openPage(browser, server.url);
      await lineStarting(far, 'qb-ready', { timeout: 60000 });
      await far.click('#play');
      await lineStarting(far, 'qb-playing', { timeout: 60000 });
      const since = far.lines.length;
      await far.evaluate(() => {
        const bar = document.getElementById('c-seek');
        bar.value = '100';
        bar.dispatchEvent(new Event('change', { bubbles: true }));
      });
      const screen = (await lineStarting(far, 'qb-sought ', { since, timeout: 60000 })).split(' ')[3];
      const music = (await lineStarting(far, 'qb-sought-music', { since, timeout: 60000 })).split(' ')[2];
      console.log(`${name}: the bar to 1:40 right after Play: screen shown in ${screen} ms, music started in ${music} ms`);
      await far.close();
      const page = await openPage(browser);
      const from = Date.now();
      await page.goto(`${server.url}?t=100`);
      await lineStarting(page, 'qb-ready', { timeout: 120000 });
      console.log(`${name}: ?t=100 ready in ${Date.now() - from} ms from the address`);
      await page.close();
    } finally {
      await browser.close();
    }
  }
} finally {
  server.stop();
}
