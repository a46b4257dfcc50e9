// The controls of a run, with the conventions of web video players: the
// keys, the bar over the picture (pause, the time, the seek bar with the
// five moods marked, mute, volume, fullscreen, end), the Media Session
// (lock screen and headset), a screen wake lock while playing, and one
// tab playing at a time (BroadcastChannel). play.js does what is asked
// and tells of every change; this file shows it and says it in the status
// line.
//
//   Space, k       pause / resume        Left, Right   5 s back / on
//   j, l           10 s back / on        Home          the start
//   m              mute                  9, 0          volume down / up
//   f, double click  fullscreen          Escape, q     end (Escape leaves fullscreen first)
import {
  end, seek, setPaused, setVolume, position, listen, underWay, canvas, startFromButton,
} from './play.js';
import { setAside } from './status.js';
import { fit, stage } from './screen.js';

const bar = document.getElementById('bar');
const playPause = document.getElementById('c-play');
const timeText = document.getElementById('c-time');
const seekBar = document.getElementById('c-seek');
const muteButton = document.getElementById('c-mute');
const volumeBar = document.getElementById('c-volume');
const fullButton = document.getElementById('c-full');
const endButton = document.getElementById('c-end');

const hideAfterMs = 3000;
const moodMs = [0, 10000, 20000, 30000, 40000];   // each mood's first moment
const title = 'Quellbrook';

export const clock = (ms) => {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};
const moodAt = (ms) => moodMs.filter((m) => m <= ms).length;

let hideTimer = 0;
let seekHeld = false;    // the seek bar being dragged: its value is the viewer's

// The bar in view, and out of it again after hideAfterMs without input
// while the show plays.
function showBar() {
  if (!underWay()) return;
  bar.hidden = false;
  stage.classList.remove('idle');
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    const p = position();
    if (p.playing && !p.paused && !bar.contains(document.activeElement) && !seekHeld) {
      bar.classList.add('gone');
      stage.classList.add('idle');
    } else showBar();
  }, hideAfterMs);
  bar.classList.remove('gone');
}

function say(words) {
  setAside(words);
}

// The bar's state from play.js's.
function refresh() {
  const p = position();
  playPause.textContent = p.paused ? (p.pausedBy === 'asked' ? 'Play' : 'Resume') : 'Pause';
  timeText.textContent = `${clock(p.ms)} / ${clock(p.lengthMs)}`;
  if (!seekHeld) seekBar.value = String(Math.floor(p.ms / 1000));
  seekBar.setAttribute('aria-valuetext', `${clock(p.ms)} of ${clock(p.lengthMs)}, mood ${moodAt(p.ms)} of 5`);
  muteButton.textContent = p.muted ? 'Unmute' : 'Mute';
  muteButton.setAttribute('aria-pressed', String(p.muted));
  volumeBar.value = String(p.volume);
  volumeBar.setAttribute('aria-valuetext', p.muted ? `${p.volume} %, muted` : `${p.volume} %`);
  const full = !!document.fullscreenElement;
  fullButton.textContent = full ? 'Leave fullscreen' : 'Fullscreen';
  fullButton.setAttribute('aria-pressed', String(full));
  media(p);
}

// --- Fullscreen: on and off at any time; held sideways, the orientation
// locked where the browser allows it.
export async function toggleFullscreen() {
  if (document.fullscreenElement) {
    await document.exitFullscreen().catch(() => {});
    return;
  }
  if (!stage.requestFullscreen) return;
  await stage.requestFullscreen().catch(() => {});
  if (document.fullscreenElement && screen.orientation && screen.orientation.lock && innerWidth > innerHeight)
    screen.orientation.lock('landscape').catch(() => {});
}

const seekBy = (ms) => seek(position().ms + ms);
const volumeBy = (step) => setVolume(position().volume + step, false);

function togglePause() {
  const p = position();
  setPaused(!p.paused);
}

// The keys of a run; any other does nothing (nor is it kept from the
// browser: Tab, F5 and the rest do what they always do). A held key's
// repeats seek and turn the volume on, and toggle nothing.
const keys = {
  ' ': { act: togglePause, once: true },
  k: { act: togglePause, once: true },
  ArrowLeft: { act: () => seekBy(-5000) },
  ArrowRight: { act: () => seekBy(5000) },
  j: { act: () => seekBy(-10000) },
  l: { act: () => seekBy(10000) },
  Home: { act: () => seek(0), once: true },
  m: { act: () => setVolume(position().volume, !position().muted), once: true },
  9: { act: () => volumeBy(-10) },
  0: { act: () => volumeBy(10) },
  f: { act: toggleFullscreen, once: true },
  q: { act: () => end('key'), once: true },
  Escape: { act: () => (document.fullscreenElement ? document.exitFullscreen().catch(() => {}) : leftFullscreenJust() || end('key')), once: true },
};

// An engine that leaves fullscreen on Escape by itself may still hand the
// page that key: it was the one that left fullscreen, not an end.
let leftFullscreenAt = -Infinity;
const leftFullscreenJust = () => performance.now() - leftFullscreenAt < 300;

function onKey(e) {
  if (!underWay()) return;
  showBar();
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const k = keys[key];
  if (!k) return;
  // A focused control takes its own keys: Space and Enter press a button,
  // the arrows and Home move the volume slider.
  const t = e.target;
  if (t instanceof HTMLButtonElement && (key === ' ' || key === 'Enter')) return;
  if (t === volumeBar && /^Arrow|^Home$|^End$/.test(key)) return;
  e.preventDefault();
  if (k.once && e.repeat) return;
  k.act();
}

// --- Media Session: the lock screen's and the headset's controls.
const session = navigator.mediaSession;
function media(p) {
  if (!session) return;
  session.playbackState = !p.playing ? 'none' : p.paused ? 'paused' : 'playing';
  if (p.playing && session.setPositionState) {
    try {
      session.setPositionState({ duration: p.lengthMs / 1000, playbackRate: 1, position: Math.min(p.ms, p.lengthMs) / 1000 });
    } catch { /* an engine that takes no position */ }
  }
}

function mediaSession() {
  if (!session) return;
  const icon = document.querySelector('link[rel="icon"]');
  session.metadata = new MediaMetadata({
    title,
    artist: 'a self-running audiovisual show',
    // The show's icon, as the page's head names it.
    artwork: icon ? [{ src: icon.href, sizes: '192x192', type: 'image/png' }] : [],
  });
  const handlers = {
    play: () => (underWay() ? setPaused(false) : startFromButton(false)),
    pause: () => setPaused(true),
    stop: () => end('stop'),
    seekbackward: (d) => seekBy(-((d && d.seekOffset) || 10) * 1000),
    seekforward: (d) => seekBy(((d && d.seekOffset) || 10) * 1000),
    seekto: (d) => seek(d.seekTime * 1000),
  };
  for (const [action, handler] of Object.entries(handlers)) {
    try {
      session.setActionHandler(action, handler);
    } catch { /* an action the engine does not know */ }
  }
}

// --- A screen wake lock while the show plays: released on a pause and at
// the end; the browser releases it when the page is hidden, and it is
// taken again when the page comes back.
let wakeLock = null;
async function holdAwake(on) {
  if (!navigator.wakeLock) return;
  if (on && !wakeLock && document.visibilityState === 'visible') {
    wakeLock = 'asking';
    try {
      const lock = await navigator.wakeLock.request('screen');
      if (wakeLock !== 'asking') {
        lock.release().catch(() => {});
        return;
      }
      wakeLock = lock;
      lock.addEventListener('release', () => {
        if (wakeLock === lock) wakeLock = null;
      });
    } catch {
      wakeLock = null;
    }
  } else if (!on && wakeLock) {
    const lock = wakeLock;
    wakeLock = null;
    if (lock !== 'asking') lock.release().catch(() => {});
  }
}

// --- One tab plays at a time: a tab that starts or resumes its show
// tells the others, which pause theirs.
const tabs = typeof BroadcastChannel === 'function' ? new BroadcastChannel('quellbrook-playing') : null;
if (tabs) {
  tabs.onmessage = (e) => {
    if (e.data === 'playing' && underWay() && !position().paused) {
      setPaused(true, 'tab');
    }
  };
}

// What play.js tells: shown, said, and passed on.
function changed(what) {
  const p = position();
  const playing = p.playing && !p.paused;
  if (what === 'playing' || what === 'resumed') {
    if (tabs) tabs.postMessage('playing');
  }
  holdAwake(playing);
  if (what === 'ended' || what === 'ready') {
    clearTimeout(hideTimer);
    bar.hidden = true;
    stage.classList.remove('idle');
    media(p);
    return;
  }
  refresh();
  if (what === 'playing') {
    say(`Playing from ${clock(p.ms)}.`);
    showBar();
  } else if (what === 'paused') {
    const words = {
      asked: `Paused at ${clock(p.ms)}.`,
      system: `Paused at ${clock(p.ms)}: the system took the sound (a call, another app). Press Resume to go on.`,
      tab: `Paused at ${clock(p.ms)}: the show started playing in another tab. Press Resume to go on.`,
    };
    say(words[p.pausedBy] || words.asked);
    showBar();
    if (p.pausedBy !== 'asked') playPause.focus();
  } else if (what === 'resumed') say(`Playing from ${clock(p.ms)}.`);
  else if (what === 'seeking') say(`Seeking to ${clock(p.ms)}\u2026`);
  else if (what === 'seeked') say(`At ${clock(p.ms)}${p.paused ? ', paused' : ''}.`);
  else if (what === 'volume') say(p.muted ? 'Muted.' : `Volume ${p.volume} %.`);
}

export function initControls() {
  listen(changed);
  mediaSession();
  window.addEventListener('keydown', onKey);
  for (const type of ['pointermove', 'pointerdown', 'wheel']) window.addEventListener(type, showBar, { passive: true });
  // A tap or a click on the picture brings the controls; a double click
  // toggles fullscreen.
  canvas.addEventListener('click', showBar);
  canvas.addEventListener('dblclick', (e) => {
    if (!underWay()) return;
    e.preventDefault();
    toggleFullscreen();
  });
  playPause.addEventListener('click', togglePause);
  endButton.addEventListener('click', () => end('asked'));
  fullButton.addEventListener('click', toggleFullscreen);
  muteButton.addEventListener('click', () => setVolume(position().volume, !position().muted));
  volumeBar.addEventListener('input', () => setVolume(Number(volumeBar.value), false));
  // A drag seeks once, where it is let go; the time says where it is meanwhile.
  seekBar.addEventListener('input', () => {
    seekHeld = true;
    timeText.textContent = `${clock(Number(seekBar.value) * 1000)} / ${clock(position().lengthMs)}`;
  });
  seekBar.addEventListener('change', () => {
    seekHeld = false;
    seek(Number(seekBar.value) * 1000);
  });
  document.addEventListener('fullscreenchange', () => {
    if (!document.fullscreenElement) leftFullscreenAt = performance.now();
    refresh();
    fit();
  });
  document.addEventListener('visibilitychange', () => {
    const p = position();
    holdAwake(p.playing && !p.paused);
  });
  // The time moves on while the show plays.
  setInterval(() => {
    if (underWay() && !bar.hidden && !bar.classList.contains('gone')) refresh();
  }, 250);
  const marks = document.getElementById('c-marks');
  for (const ms of moodMs) {
    const mark = document.createElement('span');
    mark.style.left = `${(ms / 1000 / Number(seekBar.max)) * 100}%`;
    mark.textContent = String(moodAt(ms));
    mark.title = `Mood ${moodAt(ms)} from ${clock(ms)}`;
    marks.append(mark);
  }
}

