// The page's music as it is heard: the engine playing into PipeWire's null
// sink (heard.mjs), the sink's monitor recorded, a run of the page beside
// a run of a plain tone (tests/web/tone/, the engine's own audio path and
// nothing else) in the same engine on the same stack. The page may lose
// no more to silence than the tone does, and what it plays between its
// silences is the native music within 1 LSB. Each screen is drawn within
// ±20 ms of its music heard, and the music is heard to its end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { root, serve, serveFolder, launch, openPage, lineStarting, sleep } from './browser.mjs';
import {
  rate, startSoundStack, streams, record, gaps, describeGaps, nativeMusic, compareWithNative, startPlay, pageClock, inStep, describeInStep, recordedFrameOf,
} from './heard.mjs';

// Long enough for the page's work to be well under way: music starved on the
// audio thread shows within seconds on a busy machine.
const playMs = 15000;
// What the engine and the server still hold after a line said the sound
// was over.
const tailMs = 600;
const silenceSlackMs = 100;
const quantumFrames = 512;

let stack, server, tone, browser, folder;
const load = () => os.loadavg()[0].toFixed(1);

before(async () => {
  stack = await startSoundStack();
  server = await serve();
  tone = await serveFolder(path.join(root, 'tests', 'web', 'tone'));
  browser = await launch(undefined, { pulseServer: stack.pulseServer });
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-heard-rec-'));
});

after(async () => {
  await browser?.close();
  server?.stop();
  tone?.stop();
  await stack?.stop();
  // QB_HEARD_KEEP=1 keeps the recordings, and says where.
  if (folder && process.env.QB_HEARD_KEEP) process.stderr.write(`heard: the recordings are in ${folder}\n`);
  else if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

// Every stream into the sink at 100 % and the sink's rate, so that the
// recording holds the samples the engine wrote.
async function expectPlainStreams() {
  const found = await streams(stack);
  assert.ok(found.length >= 1, 'the engine plays into the sink');
  for (const s of found) {
    assert.deepEqual(s.volume, [100, 100], `${s.who}'s stream at full volume`);
    assert.equal(s.muted, false, `${s.who}'s stream not muted`);
    assert.match(s.format, new RegExp(`\\b2ch ${rate}Hz$`), `${s.who}'s stream at the sink's rate`);
  }
  return found;
}

// The tone played for seconds (with ?gap=...), recorded.
async function playTone(query) {
  const rec = record(stack, path.join(folder, 'tone.raw'));
  await rec.started();
  const page = await openPage(browser, `${tone.url}?${query}`);
  await startPlay(browser, page);
  await lineStarting(page, 'qb-tone-started', { timeout: 10000 });
  await lineStarting(page, 'qb-tone-ended', { timeout: 120000 });
  await sleep(tailMs);
  const samples = await rec.stop();
  await page.close();
  return samples;
}

// The engine may run dry beside the silence or before it (more so on a
// busy machine): the gap is then found at its place in the tone heard,
// later by the silences before it, or earlier by what the engine dropped
// (WebKit drops without a silence), but always as long.
test('a silence of known length in a tone is read back as such', async () => {
  const heard = gaps(await playTone('seconds=1.5&gap=300,100'));
  const length = Math.round((100 * rate) / 1000);
  const found = heard.gaps.filter((g) => Math.abs(g.frames - length) <= 1);
  assert.equal(found.length, 1, `one gap of 100 ms in the tone; found ${JSON.stringify(heard.gaps.map((g) => [g.at - heard.first, g.frames]))}`);
  const at = found[0].at - heard.first;
  const late = heard.gaps.filter((g) => g.at < found[0].at).reduce((sum, g) => sum + g.frames, 0);
  assert.ok(at >= Math.round(0.2 * rate) && at <= Math.round(0.3 * rate) + late + 1, `the gap at ${at} frames of the tone`);
});

test('the page\'s music, heard, loses no more than a plain tone and is the native music between its silences', async (t) => {
  const rec = record(stack, path.join(folder, 'page.raw'));
  await rec.started();
  const page = await openPage(browser, server.url);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const since = page.lines.length;
  const run = await startPlay(browser, page, { endAfterMs: playMs });
  await lineStarting(page, 'qb-playing', { since, timeout: 60000 });
  const loadFrom = load();
  await sleep(500);
  const playing = await expectPlainStreams();
  await sleep(playMs - 500);
  await run.end();
  await lineStarting(page, 'qb-end', { since, timeout: 30000 });
  const stopped = await lineStarting(page, 'qb-music-stopped', { since, timeout: 1000 });
  await sleep(tailMs);
  const music = await rec.stop();
  await page.close();
  // The frames heard whole before the key's fade: all that is held to the
  // native rendering.
  const played = Number(stopped.match(/ played (\d+) /)[1]);
  const heard = gaps(music);
  // WebKitGTK's own path drops stretches of any sound without a silence,
  // a plain tone's too (its whole runs come up to 110 ms short): there the
  // comparison goes on where the music does, and says what was dropped.
  // Elsewhere a drop is the page's fault, and fails.
  const held = compareWithNative(music, nativeMusic(played), { upTo: played, heard, drops: browser.engine === 'webkit' });

  const control = gaps(await playTone(`seconds=${(played / rate).toFixed(2)}`));
  t.diagnostic(`${browser.engine}, load ${loadFrom} to ${load()} on ${os.cpus().length} cores, streams ${playing.map((s) => `${s.who} ${s.format}`).join(', ')}: `
    + `the page: ${describeGaps(heard)}; ${held.compared} of ${played} frames compared, the largest difference ${held.worst} LSB`
    + `${held.over ? `, ${held.over} frames over 1 LSB from ${((held.firstOver - heard.first) / rate).toFixed(3)} s` : ''}`
    + `${held.lostAtStart ? `, its first ${held.lostAtStart} frames never heard` : ''}`
    + `${held.dropped.length ? `, dropped by the engine without a silence: ${held.dropped.map((x) => `${x.frames} frames at ${((x.at - heard.first) / rate).toFixed(3)} s`).join(', ')}` : ''}`
    + `${held.holes ? `, ${held.holes} frames in holes shorter than a gap` : ''}; `
    + `the tone: ${describeGaps(control)}`);

  // An engine's audio thread misses a turn now and then whatever it plays:
  // a silence of one 512-frame quantum (Chromium and Firefox, idle, none to
  // two in 15 s of the page or the tone, at random). Longer silences: no
  // more than the tone's, but for one (WebKitGTK's start, once in a few
  // runs). And no more silence in all than the tone's give or take what
  // the engine's own underruns vary by from run to run (Chromium's, at
  // load 3, some tens of ms): a busy machine starves the tone too, now and
  // then, but not of what a page stalled for 200 ms loses.
  const longer = (g) => g.gaps.filter((x) => x.frames > quantumFrames).length;
  assert.ok(longer(heard) <= longer(control) + 1 && heard.totalMs <= control.totalMs + silenceSlackMs,
    `the page: ${describeGaps(heard)}; the tone: ${describeGaps(control)}`);
  assert.equal(held.over, 0, `${held.over} frames differ from the native music by more than 1 LSB (the largest ${held.worst}), `
    + `the first ${((held.firstOver - heard.first) / rate).toFixed(3)} s after the first sound`);
  // And the music was heard at all: one that stopped soon after it began
  // is held to the native music over next to nothing.
  assert.ok(held.compared >= played * 0.9, `only ${held.compared} of ${played} frames heard`);
});

// The show's last seconds from ?t=, paused on the way by the page's own
// keys: each screen's draw matched to its music in the recording (the
// reading reads back a delay the page is given: make bench-web-heard with
// QB_DELAY=100), before the pause and after the resume; the music around
// the pause the native music with nothing lost; and its end heard: the
// last 10 ms before the fade are in the recording, and the fade after them.
const endFromS = 97;
const pauseAtMs = 4000;
const pauseForMs = 1500;
// The screens' bounds: the median within 10 ms, 95 % within 20 ms. But
// WebKitGTK's own path drops a few ms of its sound now and then, on a busy
// machine tens of ms in a run, a tone's too, and the screens after a drop
// come as much later than their music (a median of 12 ms, 78 % within
// 20 ms after a resume, beside other tests at load 18): there the bounds
// are 15 ms and 70 %, and make bench-web-heard reads the real figures.
const bounds = {
  chromium: { medianMs: 10, withinShare: 0.95 },
  firefox: { medianMs: 10, withinShare: 0.95 },
  webkit: { medianMs: 15, withinShare: 0.70 },
};
const lastMs = 10;

test('the screens in step with the music heard, after a resume too, and the music heard to its end', async (t) => {
  const rec = record(stack, path.join(folder, 'end.raw'));
  await rec.started();
  const page = await openPage(browser, `${server.url}?t=${endFromS}`);
  await lineStarting(page, 'qb-ready', { timeout: 60000 });
  const clock = await pageClock(page);
  const since = page.lines.length;
  const loadFrom = load();
  await startPlay(browser, page, { keysAt: [[pauseAtMs, 'k'], [pauseAtMs + pauseForMs, 'k']] });
  const fadeAt = Number((await lineStarting(page, 'qb-held', { since, timeout: 30000 })).split(' ')[1]) - Math.ceil(endFromS * rate);
  const pausedMs = Number((await lineStarting(page, 'qb-paused', { since, timeout: 30000 })).split(' ')[2]);
  const resumedMs = Number((await lineStarting(page, 'qb-resumed', { since, timeout: 30000 })).split(' ')[1]);
  const ended = await lineStarting(page, 'qb-end', { since, timeout: 60000 });
  const stopped = await lineStarting(page, 'qb-music-stopped', { since, timeout: 5000 });
  await sleep(tailMs);
  const music = await rec.stop();
  const drawn = await page.evaluate(() => window.qbDrawTimes());
  await page.close();
  assert.match(ended, /^qb-end time /, 'the show ended by itself');
  // The frames before the show's own fade, from the start's frame on.
  const from = Math.ceil(endFromS * rate);
  const played = Number(stopped.match(/ played (\d+) /)[1]);
  const native = nativeMusic(from + played).subarray(2 * from);
  const heard = gaps(music);
  // The pause's fade, from the frame it began at, is the page's own.
  const fadeFrames = Math.floor(rate / 100);
  const held = compareWithNative(music, native, { upTo: played, heard, drops: browser.engine === 'webkit', skip: [[fadeAt, fadeAt + fadeFrames]] });
  // The pause: the one long silence, and the music after it from the frame
  // after the fade on.
  const pause = heard.gaps.filter((g) => g.frames > rate / 2);
  const k = heard.gaps.indexOf(pause[0]);
  const lost = pause.length === 1 ? pause[0].at + pause[0].frames - held.offsets[k + 1] - (fadeAt + fadeFrames) : NaN;
  const fromMs = endFromS * 1000;
  const steps = [
    ['before the pause', inStep(music, held, drawn.map((d, n) => (n * 33 < pausedMs ? d : null)), clock, { fromMs })],
    ['after the resume', inStep(music, held, drawn.map((d, n) => (n * 33 > resumedMs ? d : null)), clock, { fromMs })],
  ];
  const last = recordedFrameOf(held, played - 1);
  t.diagnostic(`${browser.engine}, load ${loadFrom} to ${load()}: ${steps.map(([when, s]) => `${when} ${describeInStep(s)}`).join('; ')}; `
    + `paused at ${pausedMs} ms, resumed at ${resumedMs} ms: ${describeGaps(heard)}, ${lost} frames lost at the pause; `
    + `${held.compared} of ${played} frames compared, ${held.over} over 1 LSB; the last frame before the fade at recording frame ${last}, the last sound ${heard.last - 1}`);

  assert.equal(pause.length, 1, `one silence for the pause: ${describeGaps(heard)}`);
  // WebKitGTK's own path drops a few ms of any sound now and then, a
  // tone's too, also as its context resumes (the pause's loss without the
  // hold: 70 ms, and 20 to 35 ms elsewhere).
  const lostFrames = browser.engine === 'webkit' ? Math.round((5 * rate) / 1000) : 0;
  assert.ok(lost >= 0 && lost <= lostFrames, `${lost} frames of music lost at the pause (negative: played twice)`);
  assert.equal(held.over, 0, `${held.over} frames differ from the native music by more than 1 LSB (the largest ${held.worst})`);
  const { medianMs, withinShare } = bounds[browser.engine];
  for (const [when, s] of steps) {
    assert.ok(s.screens >= 60, `${when}: ${s.screens} screens read`);
    assert.ok(Math.abs(s.median) <= medianMs && s.within20 >= withinShare, `${when}: ${describeInStep(s)}`);
  }
  // The end: the last 10 ms of the music before its fade, within 1 LSB of
  // the native frames, and the fade heard after them.
  const n = played - Math.round((lastMs * rate) / 1000);
  const r = recordedFrameOf(held, n);
  assert.ok(r !== null, 'the music\'s last frames found');
  let agree = 0;
  while (agree < played - n && r + agree < music.length / 2
    && Math.max(Math.abs(music[2 * (r + agree)] - native[2 * (n + agree)]), Math.abs(music[2 * (r + agree) + 1] - native[2 * (n + agree) + 1])) <= 1) agree++;
  assert.equal(agree, played - n, `of the music's last ${lastMs} ms only ${agree} frames heard`);
  const fadeHeard = heard.last - (r + played - n);
  assert.ok(fadeHeard >= Math.floor(rate / 100) - 8, `only ${fadeHeard} frames of the end's fade heard`);
});
