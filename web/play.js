// Playing the show, paced by its music: screen n is shown from the moment
// the music has been heard for n x 33 ms, by the AudioContext's clock less
// its output latency. Every frame is composed in order; only showing is
// skipped when behind. The music is an AudioWorklet with libopenmpt
// (sound_worklet.js); the end comes from a key, a click on the picture,
// leaving fullscreen, or the worklet's own end of the show's time.
import { parts, moduleName, newShow } from './loading.js';
import { draw, fit, logScreen, screensLogged, canvas, stage } from './screen.js';
import { offer, setAside, fail } from './status.js';

const frameMs = 33;
export const lastFrame = 3333;       // frames 0..3333; the clock then reaches 110022
const showEndMs = (lastFrame + 1) * frameMs;
export const musicRate = 44100;      // the rate the native show renders its music at

const AudioContextClass = window.AudioContext || window.webkitAudioContext;

let trace = false;
let loaded = null;      // { files, code, music }: what loading.js gave
let show = null;        // the show instance whose first screen is on the canvas
let music = null;       // its music, loaded and waiting in a suspended context
let musicPending = null;  // music being made ready
let playing = null;     // the run under way
let audio = null;       // the page's one AudioContext, suspended between runs

export function traceScreens(on) {
  trace = on;
}

// The music: an AudioWorklet with libopenmpt, at the native rate where the
// browser takes it. The node's stopped promise holds the worklet's word
// that the music is over and its module given back (sound_worklet.js),
// whether the page asked or the show's time was up; onStopped, when set,
// hears it too.
export async function openMusic(source, context) {
  // Once per context: the worklet's scripts (as the page fetched them)
  // added and its library compiled only then.
  if (!context.workletAdded) {
    context.workletAdded = context.audioWorklet.addModule(source.music).catch((err) => {
      throw new Error(`${parts.worklet} with ${parts.library} did not start as the music's worklet (${err.message})`);
    });
  }
  await context.workletAdded;
  const node = new AudioWorkletNode(context, 'show-music', { numberOfInputs: 0, outputChannelCount: [2] });
  const messages = [];
  let waiting = null;
  let stopped;
  node.stopped = new Promise((resolve) => { stopped = resolve; });
  node.port.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'stopped') {
      if (node.stopMessage) return;
      node.stopMessage = m;
      console.log(`qb-music-stopped ${m.ended} played ${m.played} rate ${m.rate} modules ${m.modules} heap ${m.heap} top ${m.top}`);
      stopped(m);
      if (node.onStopped) node.onStopped(m);
      return;
    }
    messages.push(m);
    if (waiting) waiting();
  };
  node.next = (type) => new Promise((resolve, reject) => {
    const look = () => {
      const i = messages.findIndex((m) => m.type === type || m.type === 'error');
      if (i < 0) return;
      const [m] = messages.splice(i, 1);
      waiting = null;
      if (m.type === 'error') reject(new Error(m.what));
      else resolve(m);
    };
    waiting = look;
    look();
  });
  const module = source.files.get(moduleName);
  node.port.postMessage({ type: 'load', module: module.slice().buffer, play: context instanceof OfflineAudioContext });
  try {
    await node.next('ready');
  } catch (err) {
    throw new Error(`${moduleName} in ${parts.pack}: ${err.message}`);
  }
  node.connect(context.destination);
  return node;
}

function newAudioContext() {
  try {
    return new AudioContextClass({ sampleRate: musicRate, latencyHint: 'interactive' });
  } catch {
    return new AudioContextClass({ latencyHint: 'interactive' });
  }
}

// How long a start may take at each of its two steps, the context resumed
// and then the worklet's first frames, before the button comes back: a
// browser that wants a press first, or that has no sound output at all,
// may leave either pending for ever.
const startWaitMs = 2000;

class Stall extends Error {}

function within(promise, ms, step) {
  let timer;
  const late = new Promise((resolve, reject) => { timer = setTimeout(() => reject(new Stall(step)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The music is made ready before the click (a context may be created
// without a gesture; it stays suspended until one resumes it), so that the
// click only has to resume it.
function prepareMusic() {
  if (!musicPending) {
    if (!audio) audio = newAudioContext();
    const context = audio;
    musicPending = openMusic(loaded, context).then((node) => {
      music = { context, node };
    }, (err) => {
      dropContext(context);
      throw err;
    }).finally(() => { musicPending = null; });
  }
  return musicPending;
}

// A context given up: closed, with everything in it (the next run makes a
// new one).
function dropContext(context) {
  if (audio === context) audio = null;
  context.close().catch(() => {});
}

// The still (frame 0, also the run's first screen) on the canvas, the
// music ready, and the show's code warmed: the engine compiles it first
// quickly, then well once it has run a while, so a few frames composed on
// a throwaway show spare the run's first screens that slower start.
export async function prepare(files, code, music) {
  loaded = { files, code, music };
  show = await newShow(files, code);
  show._qb_frame();
  draw(show);
  fit();
  await prepareMusic();
  const throwaway = await newShow(files, code);
  for (let n = 0; n < 60; n++) throwaway._qb_frame();
}

export async function play(fullscreen) {
  if (playing || !show) return;
  const clicked = performance.now();
  const run = { show, shown: 0, composed: 1, skipped: 0, ended: false, fullscreen: false };
  playing = run;
  show = null;
  setAside('Starting the show.');
  try {
    // Resumed first, while the click still counts as one: WebKit starts a
    // context only then, and going fullscreen uses the click up.
    if (!audio) audio = newAudioContext();
    const resuming = audio.resume();
    resuming.catch(() => {});
    if (fullscreen && stage.requestFullscreen) {
      await stage.requestFullscreen().then(() => { run.fullscreen = true; }, () => {});
      fit();
    }
    if (!music) await prepareMusic();
    run.context = music.context;
    run.node = music.node;
    music = null;
    await within(resuming, startWaitMs, 'resume');
    await within(run.context.resume(), startWaitMs, 'resume');
    run.node.port.postMessage({ type: 'play', endMs: showEndMs });
    const started = await within(run.node.next('started'), startWaitMs, 'start');
    run.startTime = started.frame / started.rate;
    setAside('Playing. A key, or a click on the picture, ends the show.');
    console.log(`qb-playing rate ${run.context.sampleRate}`);
  } catch (err) {
    // The first screen is still on the canvas, and the button comes back.
    playing = null;
    show = run.show;
    if (document.fullscreenElement) await document.exitFullscreen().catch(() => {});
    let words;
    if (err instanceof Stall && err.message === 'resume') {
      // Nothing was started: the same music waits, and the next press
      // resumes its context again, which the browser may then allow.
      music = { context: run.context, node: run.node };
      words = 'The browser has not let the sound start: it may want a press of Play first, or have no sound output. Press Play to try again.';
    } else {
      // The worklet may still start: its module is given back, and the
      // next press has new music in a new context.
      if (run.node) run.node.port.postMessage({ type: 'stop', now: true });
      if (run.context) dropContext(run.context);
      music = null;
      words = err instanceof Stall
        ? 'The browser did not start the music. Press Play to try again.'
        : `The music could not start: ${err.message}`;
      prepareMusic().catch(() => {});
    }
    offer(words, false);
    console.log(`qb-not-started ${err instanceof Stall ? err.message : 'error'}`);
    return;
  }
  // The worklet ends the music at the show's end by itself; the page ends
  // the run once that end has been heard, also when it gets no animation
  // frames (a hidden tab).
  run.node.onStopped = (m) => {
    if (m.ended !== 'time' || run.ended) return;
    const context = run.context;
    const latency = (context.outputLatency || 0) + (context.baseLatency || 0);
    const heard = run.startTime + m.played / m.rate + 0.01 + latency;
    pause(Math.max(0, (heard - context.currentTime) * 1000)).then(() => {
      if (playing === run) end('time');
    });
  };
  const tick = () => {
    if (run.ended) return;
    const context = run.context;
    const latency = (context.outputLatency || 0) + (context.baseLatency || 0);
    const musicMs = (context.currentTime - latency - run.startTime) * 1000;
    if (musicMs >= showEndMs) {
      end('time');
      return;
    }
    const target = Math.min(lastFrame, Math.floor(musicMs / frameMs));
    if (target > run.shown) {
      // In order up to the frame due, within a budget, so that a long
      // backlog (a hidden tab) never freezes the page.
      const budgetEnd = performance.now() + 20;
      while (run.composed <= target && performance.now() < budgetEnd) {
        run.show._qb_frame();
        run.composed++;
      }
      const now = run.composed - 1;
      if (now > run.shown) {
        run.skipped += now - run.shown - 1;
        run.shown = now;
        draw(run.show);
        if (trace) logScreen(run.show, now, musicMs);
      }
    }
    requestAnimationFrame(tick);
  };
  if (trace) logScreen(run.show, 0, 0);
  console.log(`qb-first-frame ${Math.round(performance.now() - clicked)}`);
  requestAnimationFrame(tick);
}

export async function end(reason) {
  const run = playing;
  if (!run || run.ended) return;
  run.ended = true;
  try {
    // The fade, then the module given back; a context that no longer runs
    // never fades, and is asked to give it back at once.
    run.node.port.postMessage({ type: 'stop' });
    if (!(await Promise.race([run.node.stopped, pause(300)]))) {
      run.node.port.postMessage({ type: 'stop', now: true });
      await Promise.race([run.node.stopped, pause(300)]);
    }
    run.node.disconnect();
    await within(run.context.suspend(), startWaitMs, 'suspend');
  } catch {
    // The context may be gone or stuck; the show is over either way, and
    // the next run makes a new one.
    dropContext(run.context);
  }
  if (document.fullscreenElement) await document.exitFullscreen().catch(() => {});
  await screensLogged();
  console.log(`qb-end ${reason} shown ${run.shown} skipped ${run.skipped}`);
  playing = null;
  fit();
  try {
    // The last screen stays on the canvas until the button is pressed.
    show = await newShow(loaded.files, loaded.code);
    show._qb_frame();
    show.stillPending = true;
    await prepareMusic();
    offer('The show is over.', true);
    console.log('qb-ready');
  } catch (err) {
    fail(`The show cannot start again: ${err.message}`, false);
  }
}

export function startFromButton(fullscreen) {
  if (show && show.stillPending) {
    show.stillPending = false;
    draw(show);
  }
  play(fullscreen);
}

// Ends are taken once the music has started: before that the run is still
// being set up and has nothing to stop.
export const underWay = () => playing && !playing.ended && playing.startTime !== undefined;
export const playingFullscreen = () => playing && playing.fullscreen;

export { canvas };
