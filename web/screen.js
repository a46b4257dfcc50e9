// The picture: the show's screen drawn on the canvas, sized to the room
// it has, and hashed for the test interface's lines.
export const width = 640, height = 480;

const stage = document.getElementById('stage');
const canvas = document.getElementById('screen');
const controls = document.getElementById('controls');
const cropBox = document.getElementById('crop');
// The visible canvas has a backing store of the picture's device pixels.
// The show draws its screen into them itself, sharp (web/show_web.cpp,
// with the paced player's fill: each pixel blown up by nearest-neighbour
// to the whole scale at or above the picture's, then brought to its size
// by linear filtering, so that only each block's last device pixel is
// blended; at a whole scale each pixel repeated), and they are put on the
// canvas as they are, seen in the show's memory without a copy. A
// browser's own scaling in software costs several times more.
const painter = canvas.getContext('2d', { alpha: false });

export { canvas, stage };

// The part of the screen shown: all of it, or the 512x384 picture alone.
let part = [0, 0, width, height];
// The picture's size in device pixels.
let plan = null;
// The show whose screen was drawn last (each show has its own memory).
let shown = null;

// The show's picture for the plan, planned there again when the plan has
// changed, and seen anew when its memory has grown (its buffer is then new).
function pictureOf(show) {
  // fit() makes a new plan, setCrop a new part: nothing made per screen.
  if (show.fillPlan !== plan || show.fillPart !== part) {
    show.fillAt = show._qb_fill_plan(plan.w, plan.h, part[2] === width ? 0 : 1);
    show.fillPlan = plan;
    show.fillPart = part;
    show.picture = null;
  }
  if (!show.fillAt) return null;  // no memory for it
  if (!show.picture || show.picture.data.buffer !== show.HEAPU8.buffer)
    show.picture = new ImageData(new Uint8ClampedArray(show.HEAPU8.buffer, show.fillAt, plan.w * plan.h * 4), plan.w, plan.h);
  return show.picture;
}

// The screen last drawn, drawn again at the plan.
function paint() {
  if (!plan || !shown) return;
  const picture = pictureOf(shown);
  if (!picture) return;
  shown._qb_fill_again();
  painter.putImageData(picture, 0, 0);
}

export function draw(show) {
  shown = show;
  const picture = plan && pictureOf(show);
  show._qb_fill_screen();
  if (picture) painter.putImageData(picture, 0, 0);
  canvas.hidden = false;
}

// The screen last drawn as RGBA bytes, 640x480, which the page's tests
// hold the picture to.
export function shownScreen() {
  const at = shown._qb_shown_rgba();
  return shown.HEAPU8.slice(at, at + width * height * 4);
}

// The draw's steps one by one, for the page's benchmark: the screen's
// bytes made in the show, drawn sharp there, put on the canvas, and the
// canvas's queued work done (a pixel read back waits for it).
export const drawSteps = {
  bytes: (show) => {
    shown = show;
    pictureOf(show);
    show._qb_screen_rgba();
  },
  scale: () => shown._qb_fill_again(),
  upload: () => {
    painter.putImageData(pictureOf(shown), 0, 0);
    canvas.hidden = false;
  },
  flush: () => painter.getImageData(0, 0, 1, 1),
};

// The trace's hash: the screen as RGB bytes row by row, SHA-256. Made in a
// worker from a copy of the show's own screen (its pixels as composed, blue
// first), so that the page's thread pays only that copy and a run traced
// is paced as one that is not; lines are written in the order asked. The
// copies go back and forth, so none is made anew per screen once enough
// are under way. Where no worker starts, the page hashes them itself.
async function screenHash(pixels, pitch, rgb) {
  const rows = rgb.length / (640 * 3);
  for (let y = 0, j = 0; y < rows; y++)
    for (let i = y * pitch, end = i + 640 * 4; i < end; i += 4, j += 3) {
      rgb[j] = pixels[i + 2];
      rgb[j + 1] = pixels[i + 1];
      rgb[j + 2] = pixels[i];
    }
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', rgb));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The worker: each screen's copy hashed and handed back with its hash.
function hashing() {
  const rgb = new Uint8Array(640 * 480 * 3);
  onmessage = async ({ data: { id, pixels, pitch } }) => {
    const hex = await screenHash(new Uint8Array(pixels), pitch, rgb);
    postMessage({ id, pixels, hex }, [pixels]);
  };
}

const rgb = new Uint8Array(width * height * 3);
const spare = [];          // copies back from the worker
const asked = new Map();   // id -> the hash's resolve
let hasher;                // the worker, null where none starts
let asks = 0;
let hashQueue = Promise.resolve();

function startHasher() {
  try {
    const code = `${screenHash}\n(${hashing})();\n`;
    const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
    hasher = new Worker(url);
    URL.revokeObjectURL(url);
  } catch {
    hasher = null;
    return;
  }
  hasher.onmessage = ({ data: { id, pixels, hex } }) => {
    spare.push(pixels);
    asked.get(id)(hex);
    asked.delete(id);
  };
  // A worker refused or failed: the screens it had are said lost, never
  // waited for, and the page hashes the next ones itself.
  hasher.onerror = (e) => {
    console.warn(`the trace's worker failed (${e.message || 'no reason given'}): the page hashes the screens itself`);
    hasher = null;
    for (const resolve of asked.values()) resolve('lost');
    asked.clear();
  };
}

function hashOf(show) {
  const at = show._qb_screen_pixels(), bytes = show._qb_screen_bytes();
  const pixels = show.HEAPU8.subarray(at, at + bytes);
  if (hasher === undefined) startHasher();
  if (!hasher) return screenHash(pixels, bytes / height, rgb);
  let copy = spare.pop();
  if (!copy || copy.byteLength !== bytes) copy = new ArrayBuffer(bytes);
  new Uint8Array(copy).set(pixels);
  const id = ++asks;
  const hash = new Promise((resolve) => asked.set(id, resolve));
  hasher.postMessage({ id, pixels: copy, pitch: bytes / height }, [copy]);
  return hash;
}

export function logScreen(show, n, musicMs) {
  const hash = hashOf(show);
  hashQueue = hashQueue.then(async () => {
    console.log(`qb-frame ${n} ${Math.round(musicMs)} ${await hash}`);
  });
  return hashQueue;
}

// A line of the trace in its place among the screens' lines.
export function logLine(text) {
  hashQueue = hashQueue.then(() => console.log(text));
  return hashQueue;
}

// Resolves once every screen's line so far is written.
export const screensLogged = () => hashQueue;

// The picture as large as the window allows at 4:3 beside or above the
// words and buttons, so that Play and the words are seen without
// scrolling, in whole device pixels. After a run it keeps the size it had
// before the first in a window of this size, so that longer words after
// the end do not shrink it: the page scrolls instead. The size is
// set here, not in page.css, so that the picture keeps it without the
// style sheet.
let kept = { room: '', w: 0, h: 0 };
let played = false;  // the words have been put aside for a run

export function fit() {
  const ratio = window.devicePixelRatio || 1;
  const beside = getComputedStyle(stage).flexDirection === 'row';
  const away = controls.hidden || controls.classList.contains('aside');
  const taken = away ? 0 : beside ? controls.offsetWidth : controls.offsetHeight;
  // The layout viewport: a phone's innerWidth grows with whatever is wider.
  const page = document.documentElement;
  const roomWidth = Math.max(0, Math.floor((page.clientWidth - (beside ? taken : 0)) * ratio));
  const roomHeight = Math.max(0, Math.floor((page.clientHeight - (beside ? 0 : taken)) * ratio));
  let w, h;
  // Exactly 4:3, a few device pixels short of the room at most.
  if (roomWidth * 3 >= roomHeight * 4) {
    h = roomHeight - (roomHeight % 3);
    w = (h / 3) * 4;
  } else {
    w = roomWidth - (roomWidth % 4);
    h = (w / 4) * 3;
  }
  // The window's own size: a scroll bar that comes and goes is not a new room.
  const room = `${innerWidth}x${innerHeight}@${ratio}`;
  played ||= away;
  if (!away && played && kept.room === room && kept.w > w) ({ w, h } = kept);
  else if (!away && !played) kept = { room, w, h };
  w = Math.max(w, 1);
  h = Math.max(h, 1);
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  if (!plan || plan.w !== w || plan.h !== h) plan = { w, h };
  canvas.style.width = `${w / ratio}px`;
  canvas.style.height = `${h / ratio}px`;
  paint();
}
window.addEventListener('resize', fit);

// The picture alone, without the bands the show never draws: a setting of
// the page's own, kept for the next visit.
function readCrop() {
  try {
    return localStorage.getItem('quellbrook-crop') === '1';
  } catch {
    return false;  // storage refused (a private window, a sandbox)
  }
}

export function setCrop(on) {
  part = on ? [64, 48, 512, 384] : [0, 0, width, height];
  if (cropBox) cropBox.checked = on;
  try {
    localStorage.setItem('quellbrook-crop', on ? '1' : '0');
  } catch {
    // kept for this visit only
  }
  fit();
}

part = readCrop() ? [64, 48, 512, 384] : [0, 0, width, height];
if (cropBox) {
  cropBox.checked = part[2] === 512;
  cropBox.addEventListener('change', () => setCrop(cropBox.checked));
}
