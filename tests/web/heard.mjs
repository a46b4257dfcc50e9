// What the page's music sounds like when it is heard: a sound server as a
// desktop runs one, the browser playing into it, its output recorded and
// read. Shared by heard.test.mjs and bench_heard.mjs.
//
//     const stack = await startSoundStack();        // PipeWire, null sink
//     const browser = await launch(engine, { pulseServer: stack.pulseServer });
//     const rec = record(stack, file);              // the sink's monitor
//     await rec.started();
//     ... play ...
//     const samples = await rec.stop();             // Int16Array, stereo
//     const g = gaps(samples);                      // silences of 5 ms or more
//     const c = compareWithNative(samples, nativeMusic(frames), { upTo: played });
//     await stack.stop();
//
// startPlay(browser, page, { endAfterMs }) presses the page's Play (and
// its key endAfterMs later) without a WebDriver command while it plays.
//
// The stack is the sound part of measure/desktop_stack.sh, started from the
// test itself: PipeWire with wireplumber and pipewire-pulse on a private
// session bus, its graph held at 44.1 kHz, one null sink at 44.1 kHz as
// the default: the rate the page asks of its AudioContext, so that nothing
// resamples and the monitor holds the very samples the browser wrote. Every
// part is a child of the test run, in a runtime folder of its own that
// stop() removes. The recorder is quellbrook-monitor-record, which also
// logs when each frame was heard (CLOCK_MONOTONIC, as process.hrtime).
import { spawn, spawnSync, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { build, waitFor } from './browser.mjs';

export const rate = 44100;
export const sink = 'qb_sink';
// How long each part of the stack, and the recorder, may take to come up.
const partWaitMs = 10000;

function pactl(env, ...args) {
  return new Promise((resolve) => {
    execFile('pactl', args, { env, timeout: 5000 }, (err, stdout) => resolve(err ? null : stdout));
  });
}

// A part of the stack: its words go to the stack's log; stop() ends it
// and waits, firmly after two seconds.
function part(command, args, env, log) {
  const out = fs.openSync(log, 'a');
  const proc = spawn(command, args, { env, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  proc.stop = () => new Promise((resolve) => {
    if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
    const hard = setTimeout(() => proc.kill('SIGKILL'), 2000);
    proc.once('exit', () => {
      clearTimeout(hard);
      resolve();
    });
    proc.kill();
  });
  return proc;
}

export async function startSoundStack() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-heard-'));
  const runtime = path.join(folder, 'runtime');
  const config = path.join(folder, 'config');
  for (const d of [runtime, path.join(config, 'pipewire', 'pipewire.conf.d'), path.join(folder, 'state'), path.join(folder, 'data'), path.join(folder, 'home')])
    fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(config, 'pipewire', 'pipewire.conf.d', 'qb.conf'),
    'context.properties = { default.clock.rate = 44100 default.clock.allowed-rates = [ 44100 ] }\n');
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: config, XDG_STATE_HOME: path.join(folder, 'state'),
    XDG_DATA_HOME: path.join(folder, 'data'), HOME: path.join(folder, 'home'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(runtime, 'bus')}`, PULSE_SERVER: `unix:${path.join(runtime, 'pulse', 'native')}` };
  for (const name of ['PIPEWIRE_REMOTE', 'WAYLAND_DISPLAY', 'PULSE_SINK']) delete env[name];
  const log = path.join(folder, 'log');
  const parts = [];
  const stack = {
    folder, env, pulseServer: env.PULSE_SERVER, sink, log,
    async stop() {
      for (const p of parts.reverse()) await p.stop();
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
  try {
    const start = async (command, args, ready) => {
      const p = part(command, args, env, log);
      parts.push(p);
      await waitFor(command, () => {
        if (p.exitCode !== null) throw new Error(`${command} ended: ${fs.readFileSync(log, 'utf8').slice(-2000)}`);
        return ready();
      }, partWaitMs);
    };
    await start('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=${env.DBUS_SESSION_BUS_ADDRESS}`],
      () => fs.existsSync(path.join(runtime, 'bus')));
    await start('pipewire', [], () => fs.existsSync(path.join(runtime, 'pipewire-0')));
    await start('wireplumber', [], () => true);
    await start('pipewire-pulse', [], async () => (await pactl(env, 'info')) !== null);
    if ((await pactl(env, 'load-module', 'module-null-sink', `sink_name=${sink}`, `rate=${rate}`, 'channels=2')) === null)
      throw new Error('no null sink');
    await waitFor('the null sink', async () => (await pactl(env, 'list', 'short', 'sinks') || '').includes(sink), partWaitMs);
    await waitFor('the session manager', async () => (await pactl(env, 'set-default-sink', sink)) !== null, partWaitMs);
  } catch (err) {
    const said = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').slice(-2000) : '';
    await stack.stop();
    throw new Error(`the sound stack: ${err.message}\n${said}`);
  }
  return stack;
}

// The streams playing into the sink as the server has them: who, the
// format and rate, the volume in percent per channel (a browser that set
// its stream lower would scale every sample).
export async function streams(stack) {
  const text = await pactl(stack.env, 'list', 'sink-inputs') || '';
  return text.split(/^Sink Input #/m).slice(1).map((block) => ({
    who: (block.match(/application\.name = "([^"]*)"/) || [])[1] || '?',
    // The stream's sample format as pactl words it: "float32le 2ch 44100Hz".
    format: (block.match(/:\s*(\S+ \d+ch \d+Hz)\s*$/m) || [])[1] || '?',
    volume: [...((block.match(/^\s*Volume: (.*)$/m) || [])[1] || '').matchAll(/(\d+)%/g)].map((m) => Number(m[1])),
    muted: /Mute: yes/.test(block),
    latency: (block.match(/Buffer Latency: (\d+) usec/) || [])[1] / 1000,
    resample: (block.match(/Resample method: (.*)/) || [])[1] || '',
  }));
}

// The sink's monitor recorded into file (raw 16-bit stereo) from now on;
// beside it file.timeline, the recorder's "NS FRAMES" lines. stop() ends
// the recorder and resolves to the samples, with .timeline: [[ns, frames]].
export function record(stack, file) {
  const timeline = `${file}.timeline`;
  const proc = spawn(path.join(build, 'quellbrook-monitor-record'), [`${sink}.monitor`, file, timeline],
    { env: stack.env, stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (t) => { said += t; });
  const ended = new Promise((resolve) => proc.once('exit', resolve));
  return {
    // Until the recorder has taken sound from the monitor: what plays
    // before would not be heard.
    started: () => waitFor('the recorder', () => {
      if (proc.exitCode !== null) throw new Error(`the recorder ended: ${said}`);
      return fs.existsSync(file) && fs.statSync(file).size > 0;
    }, partWaitMs),
    async stop() {
      if (proc.exitCode === null) proc.kill('SIGINT');
      const code = await ended;
      if (code) throw new Error(`the recorder failed (${code}): ${said}`);
      const bytes = fs.readFileSync(file);
      const samples = new Int16Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4) * 2);
      samples.timeline = fs.readFileSync(timeline, 'utf8').trim().split('\n').filter(Boolean)
        .map((l) => l.split(' ').map(Number));
      return samples;
    },
  };
}

const silent = (s, i) => s[2 * i] === 0 && s[2 * i + 1] === 0;

// The music in a recording: from its first sound to its last, and every
// run of exact digital silence of minMs or more inside it (a sound server
// that ran dry plays zeros; the show's music and a tone have no such run).
// As quellbrook-sound-gaps reads a recording; frames throughout.
export function gaps(samples, { minMs = 5 } = {}) {
  const frames = samples.length / 2;
  let first = 0;
  let last = frames;
  while (first < frames && silent(samples, first)) first++;
  while (last > first && silent(samples, last - 1)) last--;
  const min = Math.round((minMs * rate) / 1000);
  const found = [];
  for (let i = first; i < last;) {
    if (!silent(samples, i)) {
      i++;
      continue;
    }
    let j = i;
    while (j < last && silent(samples, j)) j++;
    if (j - i >= min) found.push({ at: i, frames: j - i });
    i = j;
  }
  const ms = (n) => (n * 1000) / rate;
  return {
    first, last, span: (last - first) / rate, gaps: found, count: found.length,
    totalMs: ms(found.reduce((sum, g) => sum + g.frames, 0)), longestMs: ms(Math.max(0, ...found.map((g) => g.frames))),
  };
}

// Where the first few gaps were, in seconds from the first sound, tells a
// stall at the start from one on the way.
export const describeGaps = (g) => `${g.count} gaps of 5 ms or more (${g.totalMs.toFixed(1)} ms in all, the longest ${g.longestMs.toFixed(1)} ms`
  + `${g.count ? `; at ${g.gaps.slice(0, 5).map((x) => `${((x.at - g.first) / rate).toFixed(3)} s`).join(', ')}${g.count > 5 ? ', …' : ''}` : ''})`
  + `, sound for ${g.span.toFixed(3)} s`;

// The first frames of the module as the native sound layer hands them to
// the device (web-native-reference --pcm), as Int16Array stereo.
export function nativeMusic(frames) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qb-native-')), 'music.raw');
  try {
    const made = spawnSync(path.join(build, 'web-native-reference'), [path.join(build, 'show'), '--pcm', String(frames), file], { encoding: 'utf8' });
    if (made.status !== 0) throw new Error(`web-native-reference --pcm: ${made.stderr}`);
    const bytes = fs.readFileSync(file);
    return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  } finally {
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  }
}

// How far recording frame r is from native frame n, in LSB: the larger
// of its two channels' differences.
const apart = (rec, native, r, n) => Math.max(Math.abs(rec[2 * r] - native[2 * n]), Math.abs(rec[2 * r + 1] - native[2 * n + 1]));

// Frames in a row from recording frame r and native frame n whose samples
// are all within tolerance.
function agreeing(rec, native, r, n, count, tolerance) {
  let k = 0;
  while (k < count && apart(rec, native, r + k, n + k) <= tolerance) k++;
  return k;
}

// The recording held to the native rendering, sample by sample, from the
// first sound up to native frame upTo (where a stop's fade begins). The
// recording's first sound is aligned with the native frame it matches in
// the music's first second: a stream may lose its first frames as it
// starts (Chromium's, on a busy machine, 1024 of them now and then), which
// lostAtStart then counts. Each stretch between the recording's gaps is
// aligned afresh after a gap: the music went on under the silence (lost),
// waited for it (late), or some of each.
// Returns the frames compared, the largest difference in LSB, the frames
// over tolerance and where the first of them was (recording frame), and
// each stretch's offset (recording frame less native frame). With drops,
// music that the engine dropped without a silence (or a short hole it
// played) is found too: the comparison goes on where the music does, and
// dropped lists each place ({ at: recording frame, frames: native frames
// skipped, negative for a hole }), and frames of exact silence inside
// the music, shorter than a gap, are counted as holes, not compared.
// skip: [[from, to]...], native frames left out of the comparison.
export function compareWithNative(rec, native, { upTo, tolerance = 1, heard = gaps(rec), drops = false, skip = [] } = {}) {
  const end = Math.min(upTo ?? native.length / 2, native.length / 2);
  let nativeFirst = 0;
  while (nativeFirst < end && silent(native, nativeFirst)) nativeFirst++;
  const stretches = [];
  let from = heard.first;
  for (const g of heard.gaps) {
    stretches.push([from, g.at]);
    from = g.at + g.frames;
  }
  stretches.push([from, heard.last]);
  const result = { compared: 0, worst: 0, over: 0, firstOver: -1, offsets: [], lostAtStart: 0, dropped: [], holes: 0, alignments: [] };
  let offset = heard.first - nativeFirst;
  let tryAgainFrom = 0;
  let searchingSince = -1;
  stretches.forEach(([a, b], k) => {
    const g = heard.gaps[k - 1];
    const candidates = [];
    if (k === 0) for (let d = -4; d <= rate; d++) candidates.push(offset - d);
    else for (let o = offset - 4; o <= offset + g.frames + 4; o++) candidates.push(o);
    let best = null;
    for (const o of candidates) {
      const n = a - o;
      if (n < 0 || n >= end) continue;
      const run = agreeing(rec, native, a, n, Math.min(b - a, end - n, 2048), tolerance);
      if (!best || run > best.run) best = { o, run };
    }
    if (!best) return;
    if (k === 0) result.lostAtStart = Math.max(0, heard.first - best.o - nativeFirst);
    offset = best.o;
    result.offsets.push(offset);
    result.alignments.push([a, offset]);
    for (let r = a; r < b; r++) {
      let n = r - offset;
      if (n < 0) continue;
      if (n >= end) break;
      // Native frames the page fades on purpose (a pause's fade).
      if (skip.some(([from, to]) => n >= from && n < to)) continue;
      let d = apart(rec, native, r, n);
      // A short hole of exact silence (shorter than a gap) is music not
      // played, not a wrong sample.
      if (d > tolerance && drops && silent(rec, r)) {
        result.holes++;
        continue;
      }
      if (d > tolerance && drops && r >= tryAgainFrom) {
        const again = droppedFrom(rec, native, r, offset, Math.min(b, end + offset), end, tolerance);
        // A hole is searched past frame by frame for a while; samples that
        // are no music at all are counted, not searched at every frame.
        if (again === null) {
          if (searchingSince < 0) searchingSince = r;
          if (r - searchingSince >= 128) {
            tryAgainFrom = r + 1024;
            searchingSince = -1;
          }
        } else {
          searchingSince = -1;
          result.dropped.push({ at: r, frames: offset - again });
          offset = again;
          result.alignments.push([r, offset]);
          n = r - offset;
          d = apart(rec, native, r, n);
        }
      }
      result.compared++;
      if (d > result.worst) result.worst = d;
      if (d > tolerance) {
        result.over++;
        if (result.firstOver < 0) result.firstOver = r;
      }
    }
  });
  return result;
}

// Where the music goes on after an engine dropped some of it (or played
// a short hole) without a silence of its own: the alignment nearest the
// old one, up to 1 s either way, under which the next 1024 frames (or all
// that are left) are the native music. null when there is none.
function droppedFrom(rec, native, r, offset, recEnd, end, tolerance) {
  for (let step = 1; step <= rate; step++) {
    for (const o of [offset - step, offset + step]) {
      const n = r - o;
      if (n < 0 || n >= end) continue;
      const want = Math.min(1024, recEnd - r, end - n);
      if (want >= 64 && agreeing(rec, native, r, n, want, tolerance) === want) return o;
    }
  }
  return null;
}

// The CLOCK_MONOTONIC time (ns, as process.hrtime.bigint()) at which
// recording frame f was heard, read off the recorder's timeline.
export function heardAt(samples, f) {
  const t = samples.timeline;
  if (!t.length) return NaN;
  let i = t.findIndex(([, frames]) => frames >= f);
  if (i < 0) i = t.length - 1;
  if (i === 0) i = Math.min(1, t.length - 1);
  const [n0, f0] = t[i - 1] || t[i];
  const [n1, f1] = t[i];
  if (f1 === f0) return n1;
  return n0 + ((n1 - n0) * (f - f0)) / (f1 - f0);
}

// firefox-esr's WebDriver BiDi commands now and then never return while
// the music plays here (a key press one run in four, a click or a
// script's call less often): there one script clicks Play and, if asked,
// sends the page its key endAfterMs later as a script's event, and the
// caller sends no command until the page says the run is over. Sound may
// start without a gesture in every engine here (browser.mjs), so the
// script's click plays. keysAt: [[ms, key]...], keys the page's script
// sends itself that many ms after the click, in every engine. Returns
// end(), which ends the run where the key is the harness's own.
export async function startPlay(browser, page, { endAfterMs, keysAt = [] } = {}) {
  if (keysAt.length) {
    await page.evaluate((keys) => {
      document.querySelector('#play').click();
      for (const [ms, key] of keys) setTimeout(() => { window.dispatchEvent(new KeyboardEvent('keydown', { key })); }, ms);
    }, keysAt);
    return { end: async () => {} };
  }
  if (browser.engine === 'firefox') {
    await page.evaluate((ms) => {
      document.querySelector('#play').click();
      if (ms) setTimeout(() => { window.dispatchEvent(new KeyboardEvent('keydown', { key: 'q', code: 'KeyQ' })); }, ms);
    }, endAfterMs || 0);
    return { end: async () => {} };
  }
  await page.click('#play');
  return { end: () => page.keyboard.press('KeyQ') };
}

// The recording frame at which native frame n was heard, by the
// alignments compareWithNative found (recording frame less native frame,
// from each recording frame on); null before the first sound.
export function recordedFrameOf(compared, n) {
  let found = null;
  for (const [at, offset] of compared.alignments) if (at - offset <= n) found = n + offset;
  return found;
}

// The page's performance.now() on the recorder's clock (CLOCK_MONOTONIC,
// as process.hrtime.bigint()): ns to add to a page time in ns. Read from
// the quickest of a few round trips, half of which bounds its error; not
// asked while the music plays (Firefox's commands may hang then).
export async function pageClock(page, tries = 12) {
  let best = null;
  for (let i = 0; i < tries; i++) {
    const t0 = Number(process.hrtime.bigint());
    const p = await page.evaluate(() => performance.now());
    const t1 = Number(process.hrtime.bigint());
    if (!best || t1 - t0 < best.trip) best = { trip: t1 - t0, offset: (t0 + t1) / 2 - p * 1e6 };
  }
  return best;
}

// Each screen drawn against its music heard: screen n is due when the
// music of show time n x 33 ms is heard. drawn: the page's draw times by
// screen (qbDrawTimes()), clock: pageClock's, fromMs: the show time the
// music started at. Returns each screen's lateness in ms (negative: the
// screen before its music), sorted, with its median, 1st and 99th
// percentiles and the share within ±20 ms.
export function inStep(samples, compared, drawn, clock, { fromMs = 0 } = {}) {
  const late = [];
  const fromFrame = Math.ceil((fromMs * rate) / 1000);
  drawn.forEach((t, n) => {
    if (t === null || n * 33 < fromMs) return;
    const r = recordedFrameOf(compared, Math.ceil((n * 33 * rate) / 1000) - fromFrame);
    if (r === null || r >= samples.length / 2) return;
    late.push((t * 1e6 + clock.offset - heardAt(samples, r)) / 1e6);
  });
  late.sort((a, b) => a - b);
  const at = (q) => late[Math.min(late.length - 1, Math.floor(q * late.length))];
  return {
    screens: late.length, late, median: at(0.5), p1: at(0.01), p99: at(0.99),
    within20: late.filter((d) => Math.abs(d) <= 20).length / Math.max(1, late.length),
  };
}

export const describeInStep = (s) => `${s.screens} screens: median ${s.median?.toFixed(1)} ms, 1st to 99th percentile `
  + `${s.p1?.toFixed(1)} to ${s.p99?.toFixed(1)} ms, ${(100 * s.within20).toFixed(1)} % within ±20 ms`;
