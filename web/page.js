// The show's page: checks what the browser has, loads the show with its
// progress in view (loading.js), opens on the show's first screen with a
// play button, then plays the show paced by its music (play.js). Words
// and buttons are status.js's; the picture's size and drawing screen.js's.
// index.html's own small script has the words until this one runs.
//
// Address options, for trying and testing: trace=1 writes a console line
// per screen shown, "qb-frame <n> <music ms> <sha256 of the screen as RGB>";
// autoplay=1 starts without the button where the browser lets it;
// mode=step composes every frame without waiting and writes its line;
// mode=bench times the composing; mode=sound&frames=N renders the first N
// frames of the music offline and writes "qb-sound <N> <sha256>" (with
// from=F, the N frames from music frame F on). t=SECONDS starts the show
// there. delay=MS shows every screen MS ms later than its music (earlier
// when negative). window.qbDrawTimes() gives when each screen of the last
// run was drawn, by performance.now().
import { loadAll, newShow, LoadError } from './loading.js';
import { say, fail, offer, aside, showProgress, endProgress, playButton, retryButton } from './status.js';
import { draw, logScreen, drawSteps, fit, canvas, screensLogged } from './screen.js';
import { prepare, play, startFromButton, openMusic, traceScreens, musicRate, startAt, delayScreens, drawTimes } from './play.js';
import { initControls } from './controls.js';
import { watchBuilds } from './updates.js';
import './install.js';

const params = new URLSearchParams(location.search);
const trace = params.get('trace') === '1';
const autoplay = params.get('autoplay') === '1';
const mode = params.get('mode') || '';
traceScreens(trace);
delayScreens(Number(params.get('delay')) || 0);
window.qbDrawTimes = drawTimes;

const AudioContextClass = window.AudioContext || window.webkitAudioContext;

// What keeps this browser from playing the show, in words. Nothing of it
// is kept from a page over plain http from another machine.
function lacking() {
  const lacks = [];
  if (typeof WebAssembly !== 'object') lacks.push('WebAssembly');
  if (!AudioContextClass) lacks.push('Web Audio');
  if (typeof DecompressionStream !== 'function') lacks.push('DecompressionStream');
  if ((trace || mode) && !(window.crypto && crypto.subtle)) lacks.push('Web Crypto (for the trace)');
  return lacks.length ? `This browser cannot play the show: it lacks ${lacks.join(', ')}. A current Chromium, Firefox or Safari has all of it.` : '';
}

playButton.addEventListener('click', () => startFromButton(false));
document.getElementById('play-fullscreen').addEventListener('click', () => startFromButton(true));
initControls();
const startSeconds = Number(params.get('t'));
if (startSeconds > 0) startAt(startSeconds * 1000);
// index.html's script reloads the page instead while its words stand.
retryButton.addEventListener('click', () => {
  if (!(window.qbBoot || {}).taken) return;
  retryButton.hidden = true;
  say('Loading the show\u2026');
  main(true);
});

// Every frame in order without waiting, each screen's line written.
async function stepThrough(files, code) {
  const stepShow = await newShow(files, code);
  let n = 0;
  while (stepShow._qb_frame()) {
    await logScreen(stepShow, n, n * 33);
    n++;
  }
  draw(stepShow);
  console.log(`qb-step-done ${n}`);
}

// The cost of composing: every frame of the show, timed one by one.
async function bench(files, code) {
  const benchShow = await newShow(files, code);
  const times = [];
  for (;;) {
    const t = performance.now();
    const more = benchShow._qb_frame();
    times.push(performance.now() - t);
    if (!more) break;
  }
  times.pop();
  times.sort((a, b) => a - b);
  const mean = times.reduce((s, t) => s + t, 0) / times.length;
  const median = times[Math.floor(times.length / 2)];
  const worst = times[times.length - 1];
  console.log(`qb-bench frames ${times.length} mean ${mean.toFixed(3)} median ${median.toFixed(3)} max ${worst.toFixed(3)} ms`);
  await benchDraw(files, code);
}

// The cost of a shown screen, step by step, on the picture at the size the
// window gives it: a screen composed and drawn at each animation frame, as
// a run does, the trace's line written at each too (its part on the
// page's thread).
async function benchDraw(files, code) {
  const drawShow = await newShow(files, code);
  fit();
  const steps = ['compose', 'bytes', 'scale', 'upload', 'trace', 'flush'];
  const times = Object.fromEntries(steps.map((s) => [s, []]));
  const frames = 600;
  for (let n = 0; n < frames; n++) {
    await new Promise((r) => requestAnimationFrame(r));
    let t = performance.now();
    const lap = (step) => {
      const now = performance.now();
      times[step].push(now - t);
      t = now;
    };
    drawShow._qb_frame();
    lap('compose');
    drawSteps.bytes(drawShow);
    lap('bytes');
    drawSteps.scale();
    lap('scale');
    drawSteps.upload();
    lap('upload');
    logScreen(drawShow, n, n * 33);
    lap('trace');
    drawSteps.flush();
    lap('flush');
  }
  await screensLogged();
  const figure = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    const mean = list.reduce((s, x) => s + x, 0) / list.length;
    return `${mean.toFixed(3)}/${sorted[Math.floor(list.length / 2)].toFixed(3)}/${sorted[Math.floor(list.length * 0.99)].toFixed(3)}`;
  };
  const drawn = times.bytes.map((x, i) => x + times.scale[i] + times.upload[i]);
  console.log(`qb-bench-draw ${canvas.width}x${canvas.height} frames ${frames} (mean/median/99th ms) draw ${figure(drawn)} `
    + steps.map((s) => `${s} ${figure(times[s])}`).join(' '));
}

// The first frames of the music, rendered offline through the same worker
// and sources, all of them rendered before the context starts: an offline
// context runs as fast as it can, ahead of any worker.
async function soundCheck(loaded, frames, from) {
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: musicRate });
  const music = await openMusic(loaded, context, { fill: frames, ahead: frames, from });
  music.start();
  const rendered = await context.startRendering();
  const left = rendered.getChannelData(0), right = rendered.getChannelData(1);
  const interleaved = new Float32Array(2 * frames);
  for (let i = 0; i < frames; i++) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', interleaved));
  const hex = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
  console.log(`qb-sound ${frames} ${hex}`);
}

async function main(again = false) {
  const words = lacking();
  if (words) {
    fail(words, false);
    return;
  }
  let loaded;
  try {
    loaded = await loadAll(showProgress, again);
    endProgress();
    if (mode === 'step') return await stepThrough(loaded.files, loaded.code);
    if (mode === 'bench') return await bench(loaded.files, loaded.code);
    if (mode === 'sound') return await soundCheck(loaded, Number(params.get('frames')) || musicRate, Number(params.get('from')) || 0);
    await prepare(loaded.files, loaded.code, loaded.music);
  } catch (err) {
    const again = !(err instanceof LoadError) || err.again;
    fail(`The show could not be loaded: ${err.message}`, again);
    return;
  }
  offer('Ready: press Play.', false);
  console.log('qb-ready');
  watchBuilds(loaded.handedOver);
  if (!autoplay) return;
  // A browser that says it wants a press before any sound gets one asked
  // for; any other is tried, and play() brings the button back with words
  // if the sound never starts.
  if (navigator.getAutoplayPolicy && navigator.getAutoplayPolicy('audiocontext') === 'disallowed') {
    say('This browser plays sound only after a press: press Play.');
    console.log('qb-not-started policy');
  } else play(false);
}

// index.html's script has words already, or is finding them (broken),
// when a file kept this one's parts from running (show.js missing or
// cut, say); from here on the words are this script's.
const boot = window.qbBoot || {};
if (!boot.failed && !boot.broken) {
  boot.taken = true;
  if (boot.plainer) aside(`(${boot.plainer} could not be loaded: the page looks plainer; the show plays as it is.)`);
  main();
}
