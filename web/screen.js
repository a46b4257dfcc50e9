// The picture: the show's screen drawn on the canvas, sized to the room
// it has, and hashed for the test interface's lines.
export const width = 640, height = 480;

const stage = document.getElementById('stage');
const canvas = document.getElementById('screen');
const controls = document.getElementById('controls');
const cropBox = document.getElementById('crop');
// The visible canvas has a backing store of the picture's device pixels;
// the screen is put into one of its own size (in memory: it is put anew
// 30 times a second and only read by the next draw), then blown up by
// nearest-neighbour to the whole scale at or above the picture's in a
// third, and drawn from there with linear filtering to the picture's size:
// each of the show's pixels a crisp block, only each block's last device
// pixel blended. At a whole scale the screen is drawn by nearest alone.
const painter = canvas.getContext('2d', { alpha: false });
const source = document.createElement('canvas');
source.width = width;
source.height = height;
const sourcePainter = source.getContext('2d', { alpha: false, willReadFrequently: true });
const blown = document.createElement('canvas');
const blownPainter = blown.getContext('2d', { alpha: false });

// source: the screen as put, which the page's tests hold the picture to.
export { canvas, stage, source };

let image = null;
// The part of the screen shown: all of it, or the 512x384 picture alone.
let part = [0, 0, width, height];
// The picture's size in device pixels and the whole scales blown up to.
let plan = null;

function paint() {
  if (!plan) return;
  const [sx, sy, sw, sh] = part;
  if (plan.w === sw * plan.kx && plan.h === sh * plan.ky) {
    painter.imageSmoothingEnabled = false;
    painter.drawImage(source, sx, sy, sw, sh, 0, 0, plan.w, plan.h);
    return;
  }
  blownPainter.imageSmoothingEnabled = false;
  blownPainter.drawImage(source, sx, sy, sw, sh, 0, 0, blown.width, blown.height);
  painter.imageSmoothingEnabled = true;
  painter.imageSmoothingQuality = 'low';
  painter.drawImage(blown, 0, 0, blown.width, blown.height, 0, 0, plan.w, plan.h);
}

export function draw(show) {
  const at = show._qb_screen_rgba();
  if (!image || image.data.buffer !== show.HEAPU8.buffer || image.byteOffset !== at) {
    image = new ImageData(new Uint8ClampedArray(show.HEAPU8.buffer, at, width * height * 4), width, height);
    image.byteOffset = at;
  }
  sourcePainter.putImageData(image, 0, 0);
  paint();
  canvas.hidden = false;
}

// The screen as RGB bytes row by row, hashed: the test interface's hash.
const rgb = new Uint8Array(width * height * 3);
let hashQueue = Promise.resolve();

export function logScreen(show, n, musicMs) {
  const at = show._qb_screen_rgba();
  const rgba = show.HEAPU8.subarray(at, at + width * height * 4);
  for (let i = 0, j = 0; j < rgb.length; i += 4, j += 3) {
    rgb[j] = rgba[i];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + 2];
  }
  const digest = crypto.subtle.digest('SHA-256', rgb);
  hashQueue = hashQueue.then(async () => {
    const hex = Array.from(new Uint8Array(await digest), (b) => b.toString(16).padStart(2, '0')).join('');
    console.log(`qb-frame ${n} ${Math.round(musicMs)} ${hex}`);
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
  const [, , sw, sh] = part;
  const kx = Math.max(1, Math.ceil(w / sw)), ky = Math.max(1, Math.ceil(h / sh));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  if (blown.width !== sw * kx || blown.height !== sh * ky) {
    blown.width = sw * kx;
    blown.height = sh * ky;
  }
  plan = { w, h, kx, ky };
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
