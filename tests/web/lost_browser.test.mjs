// A WebKit browser lost under a test: MiniBrowser killed or stopped, or
// its driver killed. The waiting test fails at once with what happened,
// the driver and every browser process are gone, and the next page gets
// a new driver. Chromium and Firefox are driven through puppeteer, which
// sees its browser's end itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { engine, serve, launch, openPage, lineStarting } from './browser.mjs';

const skip = engine !== 'webkit' && `the harness's watch over WebKitWebDriver and MiniBrowser; ${engine} is driven through puppeteer`;
const patience = 5000;

let server, browser;

before(async () => {
  if (skip) return;
  server = await serve();
  browser = await launch('webkit', { patience });
});

after(async () => {
  await browser?.close();
  server?.stop();
});

// The living processes of a process group, as "pid name".
function group(pgid) {
  const members = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let stat;
    try { stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8'); } catch { continue; }
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(pgrp) === pgid && state !== 'Z') members.push(`${pid} ${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))}`);
  }
  return members;
}

async function gone(pgid) {
  for (let i = 0; i < 100 && group(pgid).length; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(group(pgid), [], `left of WebKitWebDriver's process group ${pgid}`);
}

const cases = [
  { what: 'MiniBrowser killed', hit: ({ browser: pid }) => process.kill(pid, 'SIGKILL'), says: /MiniBrowser \(pid \d+\) was ended by SIGKILL/ },
  { what: 'MiniBrowser stopped', hit: ({ browser: pid }) => process.kill(pid, 'SIGSTOP'), says: new RegExp(`no answer in ${patience / 1000} s`) },
  { what: 'WebKitWebDriver killed', hit: ({ driver: pid }) => process.kill(pid, 'SIGKILL'), says: /WebKitWebDriver \(pid \d+\) was ended by SIGKILL/ },
];

for (const c of cases) {
  test(`${c.what} while the show plays: the test fails at once, saying so, nothing is left, the next page plays`, { skip, timeout: 120000 }, async () => {
    const page = await openPage(browser, `${server.url}?autoplay=1`);
    await lineStarting(page, 'qb-first-frame', { timeout: 60000 });
    const processes = browser.processes();
    c.hit(processes);
    // A waiting test and the calls after it.
    await assert.rejects(lineStarting(page, 'qb-end', { timeout: 600000 }), c.says);
    await assert.rejects(page.evaluate(() => 1), c.says);
    await gone(processes.driver);
    await page.close();

    const next = await openPage(browser, server.url);
    await lineStarting(next, 'qb-ready', { timeout: 60000 });
    assert.notEqual(browser.processes().driver, processes.driver);
    await next.close();
  });
}

test('closing the browser leaves no WebKit process', { skip, timeout: 60000 }, async () => {
  const { driver } = browser.processes();
  await browser.close();
  browser = null;
  await gone(driver);
});
