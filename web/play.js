// Playing the show, paced by its music: screen n is shown from the moment
// the music has been heard for n x 33 ms, by the AudioContext's clock less
// its output latency. Every frame is composed in order, also while the
// tab is hidden, in whatever wake-ups the browser gives it then; a screen
// is shown only once composing has reached the screen due, so that the
// picture never runs behind the music nor races to catch up, and a late
// one is left unshown. The music is rendered ahead in a worker
// (music_worker.js) and played by an AudioWorklet (sound_worklet.js); the
// end comes from a key, a click on the picture, leaving fullscreen, the
// worklet's own end of the show's time, or music that stops going on.
import { parts, moduleName, newShow } from './loading.js';
import { draw, fit, logScreen, logLine, screensLogged, canvas, stage } from './screen.js';
import { offer, setAside, fail } from './status.js';

const frameMs = 33;
export const lastFrame = 3333;       // frames 0..3333; the clock then reaches 110022
const showEndMs = (lastFrame + 1) * frameMs;
export const musicRate = 44100;      // the rate the native show renders its music at

// How far the worker renders ahead of the audio thread, and how much of
// it the worklet holds before the music is ready to start.
const aheadSeconds = 6;
const fillSeconds = 1;
// How long the music may stand still in a visible tab before the page
// takes it as stalled: the worklet tells its progress every 93 ms. Until
// its first word of progress the start's own wait holds: WebKitGTK, when
// it resumes a context, may play a few quanta and then stand still for
// most of a second before it goes on.
const stallMs = 600;

const AudioContextClass = window.AudioContext || window.webkitAudioContext;

let trace = false;
let loaded = null;      // { files, code, music }: what loading.js gave
let show = null;        // the show instance whose first screen is on the canvas
let music = null;       // its music, loaded and waiting in a suspended context
let musicPending = null;  // music being made ready
let playing = null;     // the run under way
let audio = null;       // the page's one AudioContext, suspended between runs
let worker = null;      // the music's worker, one for all runs
let runsLoaded = 0;

export function traceScreens(on) {
  trace = on;
}

// The worker, started once: each request to it waits for its reply by the
// run's id; a worker that could not start fails them all, and the next
// request starts a new one.
function musicWorker(source) {
  if (!worker) {
    const w = new Worker(source.music.worker, { type: 'module' });
    w.waiting = new Map();
    w.onmessage = (e) => {
      const m = e.data;
      const waiter = w.waiting.get(m.id);
      if (!waiter) return;
      w.waiting.delete(m.id);
      if (m.type === 'error') waiter.reject(new Error(m.what));
      else waiter.resolve(m);
    };
    w.onerror = (e) => {
      e.preventDefault();
      const err = new Error(`${parts.worker} with ${parts.library} did not start as the music's worker (${e.message || 'no reason given'})`);
      for (const waiter of w.waiting.values()) waiter.reject(err);
      w.waiting.clear();
      if (worker === w) worker = null;
      w.terminate();
    };
    w.ask = (msg, transfer) => new Promise((resolve, reject) => {
      w.waiting.set(msg.id, { resolve, reject });
      w.postMessage(msg, transfer);
    });
    worker = w;
  }
  return worker;
}

// The music: the module rendered ahead in the worker, played by an
// AudioWorklet, at the native rate where the browser takes it. The node's
// stopped promise holds the worklet's word that the music is over and the
// worker's that its module is given back, whether the page asked or the
// show's time was up; onStopped, when set, hears the worklet's word, and
// onProgress its progress. release() gives the module back in any case.
// fill and ahead (frames): see fillSeconds and aheadSeconds.
export async function openMusic(source, context, { fill = fillSeconds * context.sampleRate, ahead = aheadSeconds * context.sampleRate } = {}) {
  // Once per context: the worklet's script (as the page fetched it) added.
  if (!context.workletAdded) {
    context.workletAdded = context.audioWorklet.addModule(source.music.worklet).catch((err) => {
      throw new Error(`${parts.worklet} did not start as the music's worklet (${err.message})`);
    });
  }
  const w = musicWorker(source);
  await context.workletAdded;
  const node = new AudioWorkletNode(context, 'show-music', { numberOfInputs: 0, outputChannelCount: [2] });
  const id = ++runsLoaded;
  const messages = [];
  let waiting = null;
  let stopped;
  let released = null;
  node.stopped = new Promise((resolve) => { stopped = resolve; });
  node.release = () => {
    if (!released) released = w.ask({ type: 'release', id });
    return released;
  };
  node.port.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'progress') {
      if (node.onProgress) node.onProgress(m);
      return;
    }
    if (m.type === 'stopped') {
      if (node.stopMessage) return;
      node.stopMessage = m;
      if (node.onStopped) node.onStopped(m);
      node.release().then((r) => {
        console.log(`qb-music-stopped ${m.ended} played ${m.played} rate ${m.rate} modules ${r.modules} heap ${r.heap} top ${r.top} held ${m.held}`);
        stopped({ ...m, ...r });
      }, () => {});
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
  const feed = new MessageChannel();
  node.port.postMessage({ type: 'load', port: feed.port1, fill, play: context instanceof OfflineAudioContext }, [feed.port1]);
  const module = source.files.get(moduleName).slice().buffer;
  try {
    await w.ask({ type: 'load', id, module, rate: context.sampleRate, port: feed.port2, ahead }, [module, feed.port2]);
    await node.next('ready');
  } catch (err) {
    node.release().catch(() => {});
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
// a throwaway show spare the run's first screens that slower start. The
// music's worker makes its library ready and renders meanwhile.
export async function prepare(files, code, music) {
  loaded = { files, code, music };
  show = await newShow(files, code);
  show._qb_frame();
  draw(show);
  fit();
  const musicReady = prepareMusic();
  musicReady.catch(() => {});
  const throwaway = await newShow(files, code);
  for (let n = 0; n < 60; n++) throwaway._qb_frame();
  await musicReady;
}

export async function play(fullscreen) {
  if (playing || !show) return;
  const clicked = performance.now();
  const run = { show, shown: 0, composed: 1, skipped: 0, played: 0, held: 0, ended: false, fullscreen: false };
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
    run.rate = started.rate;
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
      if (run.node) {
        run.node.port.postMessage({ type: 'stop', now: true });
        run.node.release().catch(() => {});
      }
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
    clearInterval(run.watchdog);
    if (m.ended !== 'time' || run.ended) return;
    const context = run.context;
    const heard = run.startTime + (m.played + m.held) / m.rate + 0.01 + latencyOf(context);
    pause(Math.max(0, (heard - context.currentTime) * 1000)).then(() => {
      if (playing === run) end('time');
    });
  };
  run.node.onProgress = (m) => {
    if (m.played > run.played) {
      run.played = m.played;
      run.advancedAt = performance.now();
    }
    run.held = m.held;
    if (document.visibilityState === 'hidden') keepUp(run, hiddenBudgetMs);
  };
  watch(run);
  const tick = () => {
    if (run.ended) return;
    const musicMs = musicMsOf(run);
    if (musicMs >= showEndMs) {
      end('time');
      return;
    }
    const target = Math.min(lastFrame, Math.floor(musicMs / frameMs));
    // Shown once composing has reached the screen due; those passed
    // since the last one shown were late, composed and left unshown.
    if (target > run.shown && keepUp(run, 20, target) && run.composed - 1 === target) {
      run.skipped += target - run.shown - 1;
      run.shown = target;
      draw(run.show);
      if (trace) logScreen(run.show, target, musicMs);
    }
    requestAnimationFrame(tick);
  };
  run.onVisible = () => {
    if (document.visibilityState !== 'visible' || run.ended) return;
    if (trace) logLine(`qb-visible ${Math.round(musicMsOf(run))}`);
    keepUp(run, hiddenBudgetMs);
  };
  document.addEventListener('visibilitychange', run.onVisible);
  if (trace) logScreen(run.show, 0, 0);
  console.log(`qb-first-frame ${Math.round(performance.now() - clicked)}`);
  requestAnimationFrame(tick);
}

// Firefox answers outputLatency (and getOutputTimestamp, made from it)
// by asking its sound server, in another process, while it holds its
// audio graph's lock; should the graph's own thread need that lock to
// finish the callback the server is waiting on, the tab's main thread and
// its sound both stop for good. That came at a context's first reads,
// about once in ten runs of this page. So Firefox is never asked: there
// the latency is taken as about what it reports through PipeWire on
// Linux, a figure it chooses afresh at each start (22 to 35 ms here).
const asksSoundServer = /\bFirefox\//.test(navigator.userAgent);
const firefoxOutputLatency = 0.030;
const latencyOf = (context) => (asksSoundServer ? firefoxOutputLatency : (context.outputLatency || 0)) + (context.baseLatency || 0);

// Where the music heard is, in ms from its start: the context's clock
// less its output latency, less any frames the worklet held silent for
// want of rendered ones.
const musicMsOf = (run) => (run.context.currentTime - latencyOf(run.context) - run.startTime - run.held / run.rate) * 1000;

// How long one wake-up of a hidden tab may compose: its wake-ups come
// about every 93 ms (the worklet's progress) or less often.
const hiddenBudgetMs = 40;

// Composes in order up to the screen due (or target), within budget ms
// so that a long backlog never freezes the page; true once composing has
// reached it.
function keepUp(run, budget, target) {
  if (run.ended) return false;
  if (target === undefined) target = Math.min(lastFrame, Math.floor(musicMsOf(run) / frameMs));
  const budgetEnd = performance.now() + budget;
  while (run.composed <= target && performance.now() < budgetEnd) {
    run.show._qb_frame();
    run.composed++;
  }
  return run.composed > target;
}

// The music taken as stalled once it has not gone on for stallMs while
// the tab is visible and the page was awake to see it: a hidden tab's
// timers, or a page too busy to run them, hold the check back, and the
// time it could not look is not counted against the music. While hidden,
// the check is one more wake-up to compose in.
function watch(run) {
  run.advancedAt = performance.now();
  run.checkedAt = run.advancedAt;
  run.watchdog = setInterval(() => {
    const now = performance.now();
    const asleep = now - run.checkedAt > 300;
    run.checkedAt = now;
    if (document.visibilityState !== 'visible' || asleep) {
      run.advancedAt = Math.max(run.advancedAt, now - 100);
      if (document.visibilityState === 'hidden') keepUp(run, hiddenBudgetMs);
      return;
    }
    if (now - run.advancedAt > (run.played ? stallMs : startWaitMs) && playing === run && !run.ended) {
      console.log(`qb-stalled ${Math.round(musicMsOf(run))}`);
      end('stalled');
    }
  }, 100);
}

const minutesAndSeconds = (ms) => {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

export async function end(reason) {
  const run = playing;
  if (!run || run.ended) return;
  run.ended = true;
  clearInterval(run.watchdog);
  document.removeEventListener('visibilitychange', run.onVisible);
  const stalledAt = reason === 'stalled' ? musicMsOf(run) : 0;
  try {
    // The fade, then the module given back; a context that no longer runs
    // never fades, and is asked to give it back at once.
    run.node.port.postMessage({ type: 'stop' });
    if (!(await Promise.race([run.node.stopped, pause(300)]))) {
      run.node.port.postMessage({ type: 'stop', now: true });
      await Promise.race([run.node.stopped, pause(300)]);
    }
    run.node.release().catch(() => {});
    run.node.disconnect();
    // A context whose music stalled is not trusted with the next run.
    if (reason === 'stalled') dropContext(run.context);
    else await within(run.context.suspend(), startWaitMs, 'suspend');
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
    offer(reason === 'stalled'
      ? `The music stopped at ${minutesAndSeconds(stalledAt)} and did not go on: the browser's sound stalled, so the show was ended. Press Play again to start it over.`
      : 'The show is over.', true);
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
