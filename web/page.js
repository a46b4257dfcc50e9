// The show's page: loads the packed assets and the show's WebAssembly,
// opens on the show's first screen with a play button, then plays the show
// paced by its music: screen n is shown from the moment the music has been
// heard for n x 33 ms, by the AudioContext's clock less its output latency.
// Every frame is composed in order; only showing is skipped when behind.
//
// Address options, for trying and testing: trace=1 writes a console line
// per screen shown, "qb-frame <n> <music ms> <sha256 of the screen as RGB>";
// autoplay=1 starts without the button where the browser lets it;
// mode=step composes every frame without waiting and writes its line;
// mode=bench times the composing; mode=sound&frames=N renders the first N
// frames of the music offline and writes "qb-sound <N> <sha256>".

const frameMs = 33;
const lastFrame = 3333;              // frames 0..3333; the clock then reaches 110022
const showEndMs = (lastFrame + 1) * frameMs;
const musicRate = 44100;             // the rate the native show renders its music at
const width = 640, height = 480;

const params = new URLSearchParams(location.search);
const trace = params.get('trace') === '1';
const autoplay = params.get('autoplay') === '1';
const mode = params.get('mode') || '';

const stage = document.getElementById('stage');
const canvas = document.getElementById('screen');
const controls = document.getElementById('controls');
const statusLine = document.getElementById('status');
const buttons = document.getElementById('buttons');
const playButton = document.getElementById('play');
const fullscreenButton = document.getElementById('play-fullscreen');
const painter = canvas.getContext('2d', { alpha: false });

const AudioContextClass = window.AudioContext || window.webkitAudioContext;

function say(words) {
  statusLine.textContent = words;
  statusLine.hidden = words === '';
  controls.hidden = false;
  fit();
}

// What this browser lacks of what the page needs, in words.
function lacking() {
  const lacks = [];
  if (typeof WebAssembly !== 'object') lacks.push('WebAssembly');
  if (!AudioContextClass) lacks.push('Web Audio');
  else if (typeof AudioWorkletNode !== 'function') lacks.push('AudioWorklet (browsers offer it only to pages served over https or from this machine)');
  if (typeof DecompressionStream !== 'function') lacks.push('DecompressionStream');
  if ((trace || mode) && !(window.crypto && crypto.subtle)) lacks.push('Web Crypto (for the trace)');
  return lacks;
}

// The pack: "QBPACK1\0", a count, then per file a name and its bytes.
async function loadPack() {
  const response = await fetch('show.pack.gz');
  if (!response.ok) throw new Error(`show.pack.gz: ${response.status} ${response.statusText}`);
  let bytes = new Uint8Array(await response.arrayBuffer());
  // A server that sends .gz files with Content-Encoding: gzip has had the
  // browser unpack it already.
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) {
    const unpacked = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    bytes = new Uint8Array(await new Response(unpacked).arrayBuffer());
  }
  const magic = new TextDecoder().decode(bytes.subarray(0, 7));
  if (magic !== 'QBPACK1') throw new Error('show.pack.gz is not the show\'s pack');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const files = new Map();
  let at = 8;
  const count = view.getUint32(at, true);
  at += 4;
  for (let i = 0; i < count; i++) {
    const nameLength = view.getUint32(at, true);
    const name = new TextDecoder().decode(bytes.subarray(at + 4, at + 4 + nameLength));
    at += 4 + nameLength;
    const size = view.getUint32(at, true);
    files.set(name, bytes.subarray(at + 4, at + 4 + size));
    at += 4 + size;
  }
  return files;
}

// A fresh show: its files handed in, its start-up run, nothing composed yet.
let showCode = null;  // show.wasm, fetched once for every show made

async function newShow(files) {
  if (!showCode) {
    const response = await fetch('show.wasm');
    if (!response.ok) throw new Error(`show.wasm: ${response.status} ${response.statusText}`);
    showCode = await response.arrayBuffer();
  }
  const show = await QuellbrookShow({ wasmBinary: showCode });
  for (const [name, bytes] of files) {
    if (name.endsWith('.mod')) continue;
    const nameBytes = new TextEncoder().encode(name + '\0');
    const namePtr = show._malloc(nameBytes.length);
    const dataPtr = show._malloc(bytes.length);
    show.HEAPU8.set(nameBytes, namePtr);
    show.HEAPU8.set(bytes, dataPtr);
    const ok = show._qb_add_file(namePtr, dataPtr, bytes.length);
    show._free(namePtr);
    show._free(dataPtr);
    if (!ok) throw new Error(`${name} could not be handed to the show`);
  }
  if (!show._qb_prepare()) throw new Error('the show did not start: its assets are not what it needs');
  return show;
}

let image = null;

function draw(show) {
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

function logScreen(show, n, musicMs) {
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

// The picture as large as the window allows beside or above the words and
// buttons, so that Play and the words are seen without scrolling: square
// pixels, each a whole number of device pixels where that leaves it at
// least its own size. Below that, or on a dense screen (two or more device
// pixels to a CSS pixel, a phone's), the room's own fraction: the uneven
// pixels are too small to be seen there.
function fit() {
  const ratio = window.devicePixelRatio || 1;
  const beside = getComputedStyle(stage).flexDirection === 'row';
  const taken = controls.hidden ? 0 : beside ? controls.offsetWidth : controls.offsetHeight;
  // The layout viewport: a phone's innerWidth grows with whatever is wider.
  const page = document.documentElement;
  const roomWidth = page.clientWidth - (beside ? taken : 0);
  const roomHeight = page.clientHeight - (beside ? 0 : taken);
  const fits = Math.min((roomWidth * ratio) / width, (roomHeight * ratio) / height);
  const whole = Math.floor(fits);
  const scale = whole >= 2 || (whole >= 1 && ratio < 2) ? whole : fits;
  canvas.style.width = `${(width * scale) / ratio}px`;
  canvas.style.height = `${(height * scale) / ratio}px`;
}
window.addEventListener('resize', fit);

// The music: an AudioWorklet with libopenmpt, at the native rate where the
// browser takes it.
async function openMusic(files, context) {
  // Once per context: the worklet's scripts are fetched and its library
  // compiled only then.
  if (!context.workletAdded) context.workletAdded = context.audioWorklet.addModule('sound_worklet.js');
  await context.workletAdded;
  const node = new AudioWorkletNode(context, 'show-music', { numberOfInputs: 0, outputChannelCount: [2] });
  const messages = [];
  let waiting = null;
  node.port.onmessage = (e) => {
    messages.push(e.data);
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
  const module = files.get('badboy.mod');
  node.port.postMessage({ type: 'load', module: module.slice().buffer, play: context instanceof OfflineAudioContext });
  await node.next('ready');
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

let files = null;
let show = null;        // the show instance whose first screen is on the canvas
let music = null;       // its music, loaded and waiting in a suspended context
let playing = null;     // the run under way
let audio = null;       // the page's one AudioContext, suspended between runs

// The music is made ready before the click (a context may be created
// without a gesture; it stays suspended until one resumes it), so that the
// click only has to resume it.
async function prepareMusic() {
  if (!audio) audio = newAudioContext();
  const node = await openMusic(files, audio);
  music = { context: audio, node };
}

// The engine compiles the show's code first quickly, then well once it has
// run a while: a few frames composed on a throwaway show before the click
// spare the run's first screens that slower start.
async function warmUp() {
  const throwaway = await newShow(files);
  for (let n = 0; n < 60; n++) throwaway._qb_frame();
}

async function prepareStill() {
  show = await newShow(files);
  show._qb_frame();      // frame 0: the still, and the first screen of the run
  draw(show);
  fit();
}

function offer(words, again) {
  playButton.textContent = again ? '\u25b6 Play again' : '\u25b6 Play';
  buttons.hidden = false;
  say(words);
}

async function play(fullscreen) {
  if (playing || !show) return;
  const clicked = performance.now();
  const run = { show, shown: 0, composed: 1, skipped: 0, ended: false, fullscreen: false };
  playing = run;
  show = null;
  controls.hidden = true;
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
    await resuming;
    await run.context.resume();
    run.node.port.postMessage({ type: 'play' });
    const started = await run.node.next('started');
    run.startTime = started.frame / started.rate;
    console.log(`qb-playing rate ${run.context.sampleRate}`);
  } catch (err) {
    // The first screen is still on the canvas; the button tries again with
    // a new context.
    playing = null;
    show = run.show;
    music = null;
    audio = null;
    if (document.fullscreenElement) await document.exitFullscreen().catch(() => {});
    offer(`The music could not start: ${err.message}`, false);
    return;
  }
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

async function end(reason) {
  const run = playing;
  if (!run || run.ended) return;
  run.ended = true;
  try {
    run.node.port.postMessage({ type: 'stop' });
    await Promise.race([run.node.next('stopped'), new Promise((r) => setTimeout(r, 300))]);
    run.node.disconnect();
    await run.context.suspend();
  } catch {
    // The context may be gone; the show is over either way, and the next
    // run makes a new one.
    audio = null;
  }
  if (document.fullscreenElement) await document.exitFullscreen().catch(() => {});
  await hashQueue;
  console.log(`qb-end ${reason} shown ${run.shown} skipped ${run.skipped}`);
  playing = null;
  fit();
  try {
    // The last screen stays on the canvas until the button is pressed.
    show = await newShow(files);
    show._qb_frame();
    show.stillPending = true;
    await prepareMusic();
    offer('The show is over.', true);
    console.log('qb-ready');
  } catch (err) {
    say(`The show cannot start again: ${err.message}`);
  }
}

function startFromButton(fullscreen) {
  if (show && show.stillPending) {
    show.stillPending = false;
    draw(show);
  }
  play(fullscreen);
}

playButton.addEventListener('click', () => startFromButton(false));
fullscreenButton.addEventListener('click', () => startFromButton(true));
// Ends are taken once the music has started: before that the run is still
// being set up and has nothing to stop.
const underWay = () => playing && !playing.ended && playing.startTime !== undefined;
canvas.addEventListener('click', () => { if (underWay()) end('click'); });
window.addEventListener('keydown', (e) => {
  if (underWay()) {
    e.preventDefault();
    end('key');
  }
});
document.addEventListener('fullscreenchange', () => {
  if (underWay() && playing.fullscreen && !document.fullscreenElement) end('fullscreen');
});

// Every frame in order without waiting, each screen's line written.
async function stepThrough() {
  const stepShow = await newShow(files);
  let n = 0;
  while (stepShow._qb_frame()) {
    await logScreen(stepShow, n, n * frameMs);
    n++;
  }
  draw(stepShow);
  console.log(`qb-step-done ${n}`);
}

// The cost of composing: every frame of the show, timed one by one.
async function bench() {
  const benchShow = await newShow(files);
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
}

// The first frames of the music, rendered offline through the same worklet.
async function soundCheck(frames) {
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: musicRate });
  await openMusic(files, context);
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

async function main() {
  const lacks = lacking();
  if (lacks.length) {
    say(`This browser cannot play the show: it lacks ${lacks.join(', ')}. A current Chromium, Firefox or Safari has all of it.`);
    return;
  }
  try {
    files = await loadPack();
    if (mode === 'step') return await stepThrough();
    if (mode === 'bench') return await bench();
    if (mode === 'sound') return await soundCheck(Number(params.get('frames')) || musicRate);
    await prepareStill();
    await prepareMusic();
    await warmUp();
  } catch (err) {
    say(`The show could not be loaded: ${err.message}`);
    console.log(`qb-error ${err.message}`);
    return;
  }
  offer('', false);
  console.log('qb-ready');
  if (autoplay) play(false);
}

main();
