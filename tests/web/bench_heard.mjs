// The page's music as heard, whole (make bench-web-heard): in each engine
// of QB_ENGINES, one whole paced run of the page and one of the plain tone
// (tests/web/tone/) for as long, one after the other, with the machine as
// it is and again beside two busy loops; all through one PipeWire stack
// (heard.mjs), its null sink's monitor recorded. Prints for each engine and
// load the page's gaps (runs of exact silence of 5 ms or more between its
// first and last sound), the music's span, the page's end (its qb-end line)
// after the first heard sound, the screens it skipped, how much of its
// music is the native rendering within 1 LSB, and the tone's gaps and span.
// First the measurement's own check: a tone with a silence of known length
// read back, and a tone's end read back at its length. Asserts nothing.
// QB_LOADS=idle (no busy loops) or busy runs one of the two; QB_RUNS=N
// plays the page N times each (one line each), the tone after each, and
// ends with each engine's and load's gaps run by run, since single runs
// vary more than a page and its tone may differ; QB_TONE=no leaves the
// tone out. Each run of the page also reads its screens in step: each
// screen's draw against its music heard (median, 1st to 99th percentile,
// share within ±20 ms); QB_DELAY=MS has the page hold its screens back MS
// ms (?delay=), which the reading must read back. In WebKit a line is seen up to 100 ms late (the harness collects
// them so often).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { root, engines, serve, serveFolder, launch, openPage, lineStarting, sleep } from './browser.mjs';
import { rate, startSoundStack, streams, record, gaps, describeGaps, nativeMusic, compareWithNative, heardAt, startPlay, pageClock, recordedFrameOf, inStep, describeInStep } from './heard.mjs';

const showMs = 110022;
const tailMs = 1000;
const wanted = (process.env.QB_ENGINES || engines.join(' ')).split(/[\s,]+/).filter(Boolean);
const loads = (process.env.QB_LOADS || 'idle busy').split(/[\s,]+/).filter(Boolean);
const runs = Math.max(1, Number(process.env.QB_RUNS) || 1);
const withTone = process.env.QB_TONE !== 'no';
const delay = Number(process.env.QB_DELAY) || 0;
const now = () => Number(process.hrtime.bigint());
const loadNow = () => os.loadavg()[0].toFixed(1);

const stack = await startSoundStack();
const server = await serve();
const tone = await serveFolder(path.join(root, 'tests', 'web', 'tone'));
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-bench-heard-'));
const native = nativeMusic(Math.ceil((showMs * rate) / 1000) + rate);
let busy = [];

function startBusy() {
  busy = [0, 1].map(() => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
}
async function stopBusy() {
  for (const p of busy) {
    const gone = new Promise((r) => p.once('exit', r));
    p.kill();
    await gone;
  }
  busy = [];
}

// The time a line starting with prefix came, as now() counts.
function whenLine(page, prefix) {
  return new Promise((resolve) => page.on('console', (msg) => { if (msg.text().startsWith(prefix)) resolve(now()); }));
}

async function playTone(browser, query, timeout = 200000) {
  const rec = record(stack, path.join(folder, 'tone.raw'));
  await rec.started();
  const page = await openPage(browser, `${tone.url}?${query}`);
  const ended = whenLine(page, 'qb-tone-ended');
  await startPlay(browser, page);
  await lineStarting(page, 'qb-tone-started', { timeout: 10000 });
  await lineStarting(page, 'qb-tone-ended', { timeout });
  const endedAt = await ended;
  await sleep(tailMs);
  const samples = await rec.stop();
  await page.close();
  const heard = gaps(samples);
  return { heard, endedAfter: (endedAt - heardAt(samples, heard.first)) / 1e9 };
}

async function playPage(browser) {
  const rec = record(stack, path.join(folder, 'page.raw'));
  await rec.started();
  const page = await openPage(browser, `${server.url}${delay ? `?delay=${delay}` : ''}`);
  const ended = whenLine(page, 'qb-end');
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const clock = await pageClock(page);
  await startPlay(browser, page);
  await lineStarting(page, 'qb-playing', { timeout: 60000 });
  await sleep(500);
  const playing = await streams(stack);
  let end = null;
  try {
    end = await lineStarting(page, 'qb-end', { timeout: showMs + 40000 });
  } catch {
    // A page that never ends by itself: what was heard until then.
  }
  const endedAt = end ? await ended : NaN;
  await sleep(tailMs);
  const drawn = await page.evaluate(() => window.qbDrawTimes());
  const after = await pageClock(page);
  const samples = await rec.stop();
  const stopped = page.lines.find((l) => l.startsWith('qb-music-stopped')) || '';
  await page.close();
  const heard = gaps(samples);
  const played = Number((stopped.match(/ played (\d+) /) || [])[1]) || Math.ceil((showMs * rate) / 1000);
  // Music dropped without a silence is found and reported in every engine.
  const held = compareWithNative(samples, native, { upTo: played, heard, drops: true });
  const step = inStep(samples, held, drawn, clock);
  step.clock = `page clock read to ±${(clock.trip / 2e6).toFixed(1)} ms, ${((after.offset - clock.offset) / 1e6).toFixed(1)} ms apart by the end`;
  // The music's end: how much of its last 10 ms (before the fade) was heard.
  const lastFrame = recordedFrameOf(held, played - 1);
  step.end = lastFrame === null ? 'the end not found' : `its last frame ${lastFrame < heard.last ? 'heard' : 'not heard'}, the recording's last sound ${((heard.last - 1 - lastFrame) * 1000 / rate).toFixed(1)} ms after it`;
  return { heard, held, played, end, endedAfter: (endedAt - heardAt(samples, heard.first)) / 1e9, playing, step };
}

// Gaps run by run, page against tone, for the summary at the end.
const tally = [];
const counts = (list) => `${list.join(', ')} (${list.reduce((a, b) => a + b, 0)} in all)`;

const ms = (frames) => `${((frames * 1000) / rate).toFixed(1)} ms`;
try {
  console.log(`bench-web-heard: ${os.cpus().length} cores, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} at the start`);
  const check = await launch(wanted[0], { pulseServer: stack.pulseServer });
  try {
    const known = await playTone(check, 'seconds=3&gap=1000,100');
    console.log(`the measurement, in ${wanted[0]}: a 3-s tone with 100 ms of silence from 1000 ms read back as ${describeGaps(known.heard)}: `
      + `${known.heard.gaps.map((g) => `${ms(g.frames)} at ${ms(g.at - known.heard.first)}`).join(', ')}; its end line ${known.endedAfter.toFixed(3)} s after its first sound`);
  } finally {
    await check.close();
  }
  for (const name of wanted) {
    // An engine that fails says so, and the others are measured still.
    let browser;
    try {
      browser = await launch(name, { pulseServer: stack.pulseServer });
      for (const load of loads) {
        if (load === 'busy') startBusy();
        const row = { name, load, page: [], tone: [] };
        tally.push(row);
        try {
          for (let run = 1; run <= runs; run++) {
            const from = loadNow();
            const page = await playPage(browser);
            const control = withTone ? await playTone(browser, `seconds=${(showMs / 1000).toFixed(3)}`) : null;
            const h = page.held;
            row.page.push(page.heard.count);
            if (control) row.tone.push(control.heard.count);
            console.log(`${name}, ${load === 'busy' ? 'beside two busy loops' : 'no busy loops'}${runs > 1 ? `, run ${run} of ${runs}` : ''}, load ${from} to ${loadNow()}, `
              + `streams ${page.playing.map((s) => `${s.who} ${s.format} ${s.volume.join('/')}%`).join(', ')}:\n`
              + `  page: ${describeGaps(page.heard)}; ${page.end ? `${page.end}, its end ${page.endedAfter.toFixed(3)} s after the first sound` : 'no end line'}; `
              + `${h.compared} of ${page.played} frames the native music within 1 LSB${h.over ? ` but ${h.over} (the largest ${h.worst} LSB, from ${((h.firstOver - page.heard.first) / rate).toFixed(3)} s)` : ''}`
              + `${h.lostAtStart ? `, its first ${h.lostAtStart} frames never heard` : ''}`
              + `${h.dropped.length ? `, ${h.dropped.length} drops without a silence (${ms(h.dropped.reduce((sum, x) => sum + x.frames, 0))} of music net)` : ''}`
              + `${h.holes ? `, ${ms(h.holes)} in holes shorter than a gap` : ''}`
              + `\n  in step${delay ? ` (screens held back ${delay} ms)` : ''}: ${describeInStep(page.step)} (${page.step.clock}); ${page.step.end}`
              + `${control ? `\n  tone (${(showMs / 1000).toFixed(3)} s): ${describeGaps(control.heard)}, its end line ${control.endedAfter.toFixed(3)} s after its first sound` : ''}`);
          }
        } finally {
          await stopBusy();
        }
      }
    } catch (err) {
      console.log(`${name}: the run failed: ${err.message.split('\n')[0]}`);
    } finally {
      await browser?.close().catch(() => {});
    }
  }
  if (runs > 1) {
    console.log('gaps of 5 ms or more, run by run:');
    for (const r of tally) {
      console.log(`  ${r.name}, ${r.load}: page ${counts(r.page)}${r.tone.length ? `; tone ${counts(r.tone)}` : ''}`);
    }
  }
} finally {
  await stopBusy();
  server.stop();
  tone.stop();
  await stack.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}
