// The picture: the show's screen drawn on the canvas, sized to the room
// it has, and hashed for the test interface's lines.
export const width = 640, height = 480;

const stage = document.getElementById('stage');
const canvas = document.getElementById('screen');
const controls = document.getElementById('controls');
// A canvas kept in memory: the whole screen is put anew 30 times a second
// and never drawn on, so a GPU-backed one only adds an upload of its own.
// WebKitGTK on software GL spent about a sixth more of the machine on it.
const painter = canvas.getContext('2d', { alpha: false, willReadFrequently: true });

export { canvas, stage };

let image = null;

export function draw(show) {
  const at = show._qb_screen_rgba();
  if (!image || image.data.buffer !== show.HEAPU8.buffer || image.byteOffset !== at) {
    image = new ImageData(new Uint8ClampedArray(show.HEAPU8.buffer, at, width * height * 4), width, height);
    image.byteOffset = at;
  }
  painter.putImageData(image, 0, 0);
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

// The picture as large as the window allows beside or above the words and
// buttons, so that Play and the words are seen without scrolling: square
// pixels, each a whole number of device pixels where that leaves it at
// least its own size. Below that, or on a dense screen (two or more device
// pixels to a CSS pixel, a phone's), the room's own fraction: the uneven
// pixels are too small to be seen there. The size is set here, not in
// page.css, so that the picture keeps it without the style sheet.
export function fit() {
  const ratio = window.devicePixelRatio || 1;
  const beside = getComputedStyle(stage).flexDirection === 'row';
  const away = controls.hidden || controls.classList.contains('aside');
  const taken = away ? 0 : beside ? controls.offsetWidth : controls.offsetHeight;
  // The layout viewport: a phone's innerWidth grows with whatever is wider.
  const page = document.documentElement;
  const roomWidth = page.clientWidth - (beside ? taken : 0);
  const roomHeight = page.clientHeight - (beside ? 0 : taken);
  const fits = Math.max(0, Math.min((roomWidth * ratio) / width, (roomHeight * ratio) / height));
  const whole = Math.floor(fits);
  const scale = whole >= 2 || (whole >= 1 && ratio < 2) ? whole : fits;
  canvas.style.width = `${(width * scale) / ratio}px`;
  canvas.style.height = `${(height * scale) / ratio}px`;
}
window.addEventListener('resize', fit);
