// Playing the show, paced by its music: screen n is shown at the animation
// frame nearest the moment the music has been heard for n x 33 ms, by the
// AudioContext's clock less the music's way to the ear. Every frame is
// composed in order, also while the tab is hidden, in whatever wake-ups
// the browser gives it then; a screen is shown only once composing has
// reached the screen due, so that the picture never runs behind the music
// nor races to catch up, and a late one is left unshown. The music is
// rendered ahead in a worker and played by the engine's own sources
// (music.js); the end comes from a key, the end control, the music's own
// end at the show's time, or music that stops going on.
//
// A run can be paused (the music faded out and held, then its context
// suspended: the clock, and with it the picture and the music, stand
// still, and go on together), sought (the screen composed to the new time
// from a kept screen, seek.js, and the music rendered afresh from there)
// and turned down (a gain, exactly 1 at 100 %). onChange, when set, hears
// of every change of state.
import { newShow } from './loading.js';
import { openMusic, dropWorker } from './music.js';
import { keep, composeTo, scout, waitForScout, unhurry } from './seek.js';
import { draw, fit, logScreen, logLine, screensLogged, canvas, stage } from './screen.js';
import { offer, setAside, fail } from './status.js';

const frameMs = 33;
// How much before its music a screen may be drawn, at most: half a 60 Hz
// animation frame.
const earliestMs = 1000 / 120;
export const lastFrame = 3333;       // frames 0..3333; the clock then reaches 110022
const showEndMs = (lastFrame + 1) * frameMs;
export const musicRate = 44100;      // the rate the native show renders its music at
export const showLengthMs = showEndMs;

// How long the music may stand still in a visible tab before the page
// takes it as stalled. Until its first 0.2 s have been played the start's
// own wait holds: WebKitGTK, when it resumes a context, may play a few
// quanta and then stand still for most of a second before it goes on.
const stallMs = 600;
const startingSeconds = 0.2;

const AudioContextClass = window.AudioContext || window.webkitAudioContext;

let trace = false;
let loaded = null;      // { files, code, music }: what loading.js gave
let show = null;        // the show instance whose first screen is on the canvas
let music = null;       // its music { context, sound }, loaded and waiting in a suspended context
let musicPending = null;  // music being made ready
let playing = null;     // the run under way
let audio = null;       // the page's one AudioContext, suspended between runs
let startMs = 0;        // where the next run starts (?t=)
let volume = 100;       // per cent
let muted = false;
let screensDelayMs = 0;  // the screens shown this much later than their music (delay=)
let lastDrawn = null;    // the last run's draw times, by screen
let onChange = () => {};
// Rendered before a sought run's music starts: a seek waits for it.
const seekFillFrames = 8192;

// Called with what changed ('playing', 'paused', 'resumed', 'seeking' (a
// seek that takes a while), 'seeked',
// 'volume', 'ended', 'ready').
export function listen(fn) {
  onChange = fn;
}

export function traceScreens(on) {
  trace = on;
}

// Every screen shown that many ms later than its music (earlier when
// negative): for a sound path that delays the music more than its engine
// says, and for reading back a known delay.
export function delayScreens(ms) {
  screensDelayMs = Number.isFinite(ms) ? ms : 0;
}

// When each screen of the last run (or the run under way) was last drawn,
// by performance.now(), null for those never drawn: the in-step reading
// matches these to the music as it was heard.
export function drawTimes() {
  const run = playing || lastDrawn;
  return run ? Array.from(run.drawnAt, (t) => (t > 0 ? t : null)) : [];
}

function newAudioContext() {
  try {
    return new AudioContextClass({ sampleRate: musicRate, latencyHint: 'interactive' });
  } catch {
    return new AudioContextClass({ latencyHint: 'interactive' });
  }
}

// How long a start may take at each of its two steps, the context resumed
// and then its clock at the music's first frame, before the button comes back: a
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
    const from = musicFrameOf(startMs);
    musicPending = openMusic(loaded, context, { from, output: gainOf(context) }).then((sound) => {
      sound.from = from;
      music = { context, sound };
    }, (err) => {
      dropContext(context);
      throw err;
    }).finally(() => { musicPending = null; });
  }
  return musicPending;
}

// The screen shown at ms of show time, and the music's frame then.
const frameAt = (ms) => Math.max(0, Math.min(lastFrame, Math.floor(ms / frameMs)));
const musicFrameOf = (ms) => Math.ceil((ms * musicRate) / 1000);
const inShow = (ms) => Math.max(0, Math.min(lastFrame * frameMs, ms));

// The context's volume: its sources play into this gain, 1 exactly at
// 100 % unmuted, so that the samples go out as they are.
function gainOf(context) {
  if (!context.qbGain) {
    context.qbGain = context.createGain();
    context.qbGain.connect(context.destination);
    context.qbGain.gain.value = gainValue();
  }
  return context.qbGain;
}
const gainValue = () => (muted ? 0 : (volume / 100) ** 2);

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
  keep(show, 0);
  show.composed = 0;
  await composeStill(show, frameAt(startMs));
  draw(show);
  fit();
  const musicReady = prepareMusic();
  musicReady.catch(() => {});
  // The scout composes the whole show once, keeping screens to seek to;
  // its first frames warm the code.
  const scoutFrom = performance.now();
  scout(await newShow(files, code), () => !!playing).then(() => console.log(`qb-scouted ${Math.round(performance.now() - scoutFrom)}`),
    (err) => console.warn(`no screens kept to seek to: ${err.message}`));
  await musicReady;
}

// The still for a run starting at screen n, composed in slices so that
// the page stays awake (a start part way in composes as a seek does).
async function composeStill(s, n) {
  while (s.composed <= n) {
    s.composed = composeTo(s, s.composed, n, performance.now() + 30);
    if (s.composed <= n) await pause(0);
  }
}

// Where the next run starts, in ms of show time (the address's t=).
export function startAt(ms) {
  startMs = inShow(ms);
}

export async function play(fullscreen) {
  if (playing || !show) return;
  const clicked = performance.now();
  const first = show.composed - 1;
  const run = {
    show, shown: first, composed: show.composed, skipped: 0, played: 0, ended: false, fullscreen: false, paused: false, seeks: 0, offsetMs: 0,
    drawnAt: new Float64Array(lastFrame + 1),
  };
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
      // Held sideways, it stays sideways where the browser lets it.
      const turn = window.screen.orientation;
      if (run.fullscreen && turn && turn.lock && innerWidth > innerHeight) turn.lock('landscape').catch(() => {});
      fit();
    }
    if (!music) await prepareMusic();
    run.context = music.context;
    run.sound = music.sound;
    music = null;
    await within(resuming, startWaitMs, 'resume');
    await within(run.context.resume(), startWaitMs, 'resume');
    run.rate = run.sound.rate;
    run.offsetMs = (run.sound.from * 1000) / run.rate;
    const startTime = run.sound.start(showEndMs) / run.rate;
    await within(clockAt(run.context, startTime), startWaitMs, 'start');
    run.startTime = startTime;
    run.heldMs = startMs;
    setAside('Playing.');
    console.log(`qb-playing rate ${run.context.sampleRate} at ${first}`);
  } catch (err) {
    // The first screen is still on the canvas, and the button comes back.
    playing = null;
    show = run.show;
    if (document.fullscreenElement) await document.exitFullscreen().catch(() => {});
    let words;
    if (err instanceof Stall && err.message === 'resume') {
      // Nothing was started: the same music waits, and the next press
      // resumes its context again, which the browser may then allow.
      music = { context: run.context, sound: run.sound };
      words = 'The browser has not let the sound start: it may want a press of Play first, or have no sound output. Press Play to try again.';
    } else {
      // Its sources may still start: they are stopped, its module is
      // given back, and the next press has new music in a new context.
      if (run.sound) run.sound.stop({ now: true }).catch(() => {});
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
  attach(run, run.sound);
  watch(run);
  run.onState = () => {
    // A context the page did not suspend (a call, another app taking the
    // sound): the run is paused, and Resume offered.
    if (playing === run && !run.ended && !run.paused && !run.pausing && run.context.state !== 'running') pauseRun(run, 'system');
  };
  run.context.addEventListener('statechange', run.onState);
  // The screen drawn at an animation frame stays until the next one: it
  // is the one due by the middle of that time, so that a screen is drawn
  // at the animation frame nearest its music, as often before as after
  // it: up to half the time between animation frames as the browser keeps
  // it early, and never more than half a 60 Hz frame.
  let lastTick = 0;
  let frameGap = 1000 / 60;
  const tick = (at) => {
    if (run.ended) return;
    if (lastTick && at - lastTick > 0 && at - lastTick < 50) frameGap += (at - lastTick - frameGap) / 8;
    lastTick = at;
    const musicMs = musicMsOf(run);
    if (musicMs >= showEndMs && !run.paused) {
      end('time');
      return;
    }
    const target = Math.max(0, Math.min(lastFrame, Math.floor((musicMs - screensDelayMs + Math.min(frameGap, earliestMs * 2) / 2) / frameMs)));
    // Shown once composing has reached the screen due; those passed
    // since the last one shown were late, composed and left unshown.
    if (target > run.shown && keepUp(run, 20, target) && run.composed - 1 === target) {
      run.skipped += target - run.shown - 1;
      run.shown = target;
      draw(run.show);
      run.drawnAt[target] = performance.now();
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
  if (trace) logScreen(run.show, first, startMs);
  console.log(`qb-first-frame ${Math.round(performance.now() - clicked)}`);
  requestAnimationFrame(tick);
  onChange('playing');
}

// The music ends at the show's end by itself; the page ends the run once
// that end has been heard, also when it gets no animation frames (a
// hidden tab).
function attach(run, sound) {
  sound.onStopped = (m) => {
    if (m.ended !== 'time' || run.ended || run.sound !== sound || run.seeking) return;
    clearInterval(run.watchdog);
    const context = run.context;
    const heard = run.startTime + (m.played + m.held) / m.rate + 0.01 + latencyOf(context);
    pause(Math.max(0, (heard - context.currentTime) * 1000)).then(() => {
      if (playing === run) end('time');
    });
  };
  sound.onTick = () => {
    if (run.sound !== sound) return;
    heardGoingOn(run);
    if (document.visibilityState === 'hidden') keepUp(run, hiddenBudgetMs);
  };
}

// Pauses (on) or resumes the run under way: its context suspended, so
// that the clock, the screens and the music stand still together.
// why: 'asked', or 'system' when the context was suspended by the system.
export async function setPaused(on, why = 'asked') {
  const run = playing;
  if (!underWay() || run.paused === on) return;
  if (on) return pauseRun(run, why);
  // A pause still fading out is not to suspend the context after this.
  run.pauses = (run.pauses || 0) + 1;
  run.pausing = true;
  try {
    await within(run.context.resume(), startWaitMs, 'resume');
  } catch {
    run.pausing = false;
    onChange('paused');
    return;
  }
  // The music held at the pause goes on from the frame after its fade.
  await run.sound.goOn();
  run.holdMs = undefined;
  run.pausing = false;
  run.paused = false;
  run.pausedBy = '';
  run.advancedAt = performance.now();
  console.log(`qb-resumed ${Math.round(musicMsOf(run))}`);
  onChange('resumed');
}

// A pause asked for fades the music out a little ahead and suspends the
// context once that fade has been heard: suspending cuts what is on its
// way to the ear, which would be lost. The picture holds at the fade's
// end. A resume asked meanwhile takes over.
async function pauseRun(run, why) {
  const id = run.pauses = (run.pauses || 0) + 1;
  run.paused = true;
  run.pausedBy = why;
  run.pausing = true;
  const held = run.context.state === 'running' && !run.seeking ? run.sound.hold() : null;
  const fadeFrames = Math.floor(run.rate / 100);
  if (held) {
    run.holdMs = run.offsetMs + ((held.at + fadeFrames) * 1000) / run.rate;
    const heard = held.faded.then(() => clockAt(run.context, lastHeardAt(run, { played: held.at, held: run.sound.heldBy(held.frame / run.rate), rate: run.rate })));
    await Promise.race([heard, pause(1000)]);
    if (run.pauses !== id) return;
  }
  if (run.context.state === 'running') await run.context.suspend().catch(() => {});
  run.pausing = false;
  if (playing !== run || run.ended) return;
  // The music frame the fade began at.
  if (held) console.log(`qb-held ${Math.round((run.offsetMs * run.rate) / 1000) + held.at}`);
  console.log(`qb-paused ${why} ${Math.round(musicMsOf(run))}`);
  onChange('paused');
}

// To ms of show time (screen floor(ms / 33)), in the run under way: the
// screen composed there from a kept screen and shown at once, the old
// music faded out and the music rendered afresh from there. A paused run
// stays paused, at the new time.
export async function seek(ms) {
  const run = playing;
  if (!underWay()) return;
  ms = inShow(ms);
  const n = frameAt(ms);
  const asked = performance.now();
  const id = ++run.seeks;
  const old = run.sound;
  run.seeking = true;
  const oldGone = Promise.race([old.stop(), pause(300)]).then(() => old.release()).catch(() => {});
  // Composed in slices, the page awake meanwhile, or left to the scout
  // where it is ahead (the same frames composed once, not twice); a newer
  // seek takes over.
  let said = false;
  try {
    for (;;) {
      if (!said && performance.now() - asked > 300) {
        said = true;
        onChange('seeking');
      }
      if (waitForScout(run.composed, n)) await pause(10);
      else {
        run.composed = composeTo(run.show, run.composed, n, performance.now() + 40);
        if (run.composed > n) break;
        await pause(0);
      }
      if (run.seeks !== id || playing !== run || run.ended) return;
    }
  } finally {
    unhurry();
  }
  run.shown = n;
  run.heldMs = ms;
  draw(run.show);
  run.drawnAt[n] = performance.now();
  if (trace) logScreen(run.show, n, ms);
  console.log(`qb-sought ${n} screen ${Math.round(performance.now() - asked)}`);
  onChange('seeked');
  const from = musicFrameOf(ms);
  let sound;
  try {
    [sound] = await Promise.all([openMusic(loaded, run.context, { from, fill: seekFillFrames, output: gainOf(run.context) }), oldGone]);
  } catch (err) {
    if (run.seeks === id && playing === run) end('stalled');
    return;
  }
  if (run.seeks !== id || playing !== run || run.ended) {
    sound.stop({ now: true }).catch(() => {});
    sound.release().catch(() => {});
    return;
  }
  run.sound = sound;
  run.holdMs = undefined;
  attach(run, sound);
  run.offsetMs = (from * 1000) / run.rate;
  run.startTime = sound.start(showEndMs) / run.rate;
  run.played = 0;
  run.advancedAt = performance.now();
  run.seeking = false;
  console.log(`qb-sought-music ${n} ${Math.round(performance.now() - asked)}`);
}

// Volume in per cent (0 to 100) and mute.
export function setVolume(percent, mute = muted) {
  volume = Math.max(0, Math.min(100, Math.round(percent)));
  muted = mute;
  if (audio && audio.qbGain) {
    const g = audio.qbGain.gain;
    const now = audio.currentTime;
    // A ramp of 10 ms, which ends on the value itself (1 exactly at 100 %).
    g.cancelScheduledValues(now);
    g.setValueAtTime(g.value, now);
    g.linearRampToValueAtTime(gainValue(), now + 0.01);
    if (audio.state !== 'running') g.value = gainValue();
  }
  onChange('volume');
}

// Where the run is: its time in ms, paused, why, and the volume.
export function position() {
  const run = playing;
  let ms = run && run.startTime !== undefined ? musicMsOf(run) : startMs;
  // Before the music from a start or a seek is heard: the time it starts at.
  if (run && run.startTime !== undefined && ms < run.offsetMs) ms = run.heldMs;
  ms = Math.max(0, Math.min(showEndMs, ms));
  return {
    ms, playing: !!underWay(), paused: !!(run && run.paused), pausedBy: (run && run.pausedBy) || '', volume, muted, lengthMs: showEndMs,
  };
}

// The music's way from the context's clock to the ear, beyond the
// engine's own buffer (its baseLatency), as heard through PipeWire's
// PulseAudio server on Linux, each screen's draw matched to the recorded
// music (tests/web/bench_heard.mjs). No engine here says it truly, so
// none is asked. WebKitGTK gives an outputLatency of 0 (and a
// getOutputTimestamp whose performanceTime falls seconds behind), while
// its music is heard about 75 ms after its clock. Chromium's outputLatency
// (and getOutputTimestamp, made from it) climbs from 8 to 180 ms within
// seconds and falls back, while what is heard stays 41 ms (35 to 47, a
// 512-frame callback's steps) behind its clock, its own buffer of 11.6 ms
// included. Firefox answers outputLatency by asking its sound server, in
// another process, while it holds its audio graph's lock; should the
// graph's own thread need that lock to finish the callback the server is
// waiting on, the tab's main thread and its sound both stop for good
// (about once in ten runs of this page, at a context's first reads); what
// it reports there is 22 to 35 ms, chosen afresh at each start. Another
// sound path is set right with the address's delay=.
const agent = navigator.userAgent;
// (Chromium's name for itself may be HeadlessChrome.)
const pathLatency = /\bFirefox\//.test(agent) ? 0.030
  : /AppleWebKit\//.test(agent) && !/Chrome\/|Chromium\//.test(agent) ? 0.075
    : 0.029;
const latencyOf = (context) => pathLatency + (context.baseLatency || 0);

// Where the music heard is, in ms from its start: the context's clock
// less its output latency, less any frames held silent for want of
// rendered ones (or by a pause), and no further than a pause's fade.
function musicMsOf(run) {
  if (run.seeking) return run.heldMs;
  const heard = run.context.currentTime - latencyOf(run.context);
  const ms = run.offsetMs + (heard - run.startTime - run.sound.heldBy(heard) / run.rate) * 1000;
  return run.holdMs === undefined ? ms : Math.min(ms, run.holdMs);
}

// The context's time by which the last frame of music that stopped (a
// result of its stopped) has been heard: its own frame, the way to the
// ear, and a margin for that way's own steps (a sound server's period of
// up to 1024 frames, the engine's callback).
const endMarginSeconds = 0.06;
function lastHeardAt(run, stopped) {
  const fadeFrames = Math.floor(stopped.rate / 100);
  return run.startTime + (stopped.played + stopped.held + fadeFrames) / stopped.rate + latencyOf(run.context) + endMarginSeconds;
}

// Resolves once the context's clock has reached time t.
function clockAt(context, t) {
  return new Promise((resolve) => {
    const look = () => (context.currentTime >= t ? resolve() : setTimeout(look, 5));
    look();
  });
}

// The music's frames played so far, and when they last went on.
function heardGoingOn(run) {
  const played = run.sound.playedBy(run.context.currentTime);
  if (played > run.played) {
    run.played = played;
    run.advancedAt = performance.now();
  }
}

// How long one wake-up of a hidden tab may compose: its wake-ups come
// about every 190 ms (a chunk of the music played out) or less often.
const hiddenBudgetMs = 40;

// Composes in order up to the screen due (or target), within budget ms
// so that a long backlog never freezes the page; true once composing has
// reached it.
function keepUp(run, budget, target) {
  if (run.ended || run.seeking) return false;
  if (target === undefined) target = Math.min(lastFrame, Math.floor(musicMsOf(run) / frameMs));
  const budgetEnd = performance.now() + budget;
  while (run.composed <= target && performance.now() < budgetEnd) {
    run.show._qb_frame();
    run.composed++;
    keep(run.show, run.composed);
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
    heardGoingOn(run);
    const now = performance.now();
    const asleep = now - run.checkedAt > 300;
    run.checkedAt = now;
    if (run.paused || run.pausing || run.seeking) {
      run.advancedAt = now;
      return;
    }
    if (run.context.state !== 'running') {
      run.onState();
      return;
    }
    if (document.visibilityState !== 'visible' || asleep) {
      run.advancedAt = Math.max(run.advancedAt, now - 100);
      if (document.visibilityState === 'hidden') keepUp(run, hiddenBudgetMs);
      return;
    }
    const starting = run.played < startingSeconds * run.rate;
    if (now - run.advancedAt > (starting ? startWaitMs : stallMs) && playing === run && !run.ended) {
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
  if (run.onState) run.context.removeEventListener('statechange', run.onState);
  const stalledAt = reason === 'stalled' ? musicMsOf(run) : 0;
  try {
    // The fade, then the module given back; a context that no longer runs
    // never fades, and is asked to give it back at once.
    const faded = await Promise.race([run.sound.stop(), pause(500)]);
    if (!faded) await Promise.race([run.sound.stop({ now: true }), pause(300)]);
    // The fade's last frame is still on its way to the ear, which
    // suspending would cut: the context is suspended once its clock has
    // passed that frame by the way to the ear and a margin.
    else await Promise.race([clockAt(run.context, lastHeardAt(run, faded)), pause(1000)]);
    run.sound.release().catch(() => {});
    // A context whose music stalled is not trusted with the next run, nor
    // is the music's worker.
    if (reason === 'stalled') {
      dropContext(run.context);
      dropWorker();
    }
    else await within(run.context.suspend(), startWaitMs, 'suspend');
  } catch {
    // The context may be gone or stuck; the show is over either way, and
    // the next run makes a new one.
    dropContext(run.context);
  }
  if (document.fullscreenElement) await document.exitFullscreen().catch(() => {});
  await screensLogged();
  console.log(`qb-end ${reason} shown ${run.shown} skipped ${run.skipped}`);
  lastDrawn = run;
  playing = null;
  onChange('ended');
  fit();
  try {
    // The last screen stays on the canvas until the button is pressed.
    startMs = 0;
    show = await newShow(loaded.files, loaded.code);
    show.composed = composeTo(show, 0, 0);
    show.stillPending = true;
    await prepareMusic();
    offer(reason === 'stalled'
      ? `The music stopped at ${minutesAndSeconds(stalledAt)} and did not go on: the browser's sound stalled, so the show was ended. Press Play again to start it over.`
      : 'The show is over.', true);
    console.log('qb-ready');
    onChange('ready');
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

export { canvas, openMusic };
