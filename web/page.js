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

// The pack: "QBPACK1\0", a count, then per file its name's length, the
// name, its size and its bytes (web/surface_record.cpp writes it). Every
// record's name and size are checked against the bytes there before any
// file is used, and the module must be there; the show's own start-up
// then checks its images (newShow). A damaged pack is told in words that
// name the file, and never played.
const packName = 'show.pack.gz';
const moduleName = 'badboy.mod';

async function loadPack() {
  let response;
  try {
    response = await fetch(packName);
  } catch (err) {
    throw new Error(`${packName} could not be fetched (${err.message})`);
  }
  if (!response.ok) throw new Error(`${packName} could not be fetched: ${response.status} ${response.statusText}`);
  let bytes;
  try {
    bytes = new Uint8Array(await response.arrayBuffer());
  } catch (err) {
    // Also a damaged .gz that the server sent as Content-Encoding: gzip,
    // for the browser to unpack on the way.
    throw new Error(`${packName} did not arrive whole, or it is damaged (${err.message})`);
  }
  // A server that sends .gz files with Content-Encoding: gzip has had the
  // browser unpack it already.
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) {
    try {
      const unpacked = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
      bytes = new Uint8Array(await new Response(unpacked).arrayBuffer());
    } catch {
      throw new Error(`${packName} is damaged: its compressed data is cut short or corrupt`);
    }
  }
  return readPack(bytes);
}

function readPack(bytes) {
  const damaged = (why) => new Error(`${packName} is damaged: ${why}`);
  const magic = 'QBPACK1\0';
  if (bytes.length === 0) throw new Error(`${packName} is empty`);
  for (let i = 0; i < Math.min(magic.length, bytes.length); i++)
    if (bytes[i] !== magic.charCodeAt(i)) throw new Error(`${packName} is not the show's pack`);
  if (bytes.length < magic.length) throw damaged('it is cut short in its first bytes');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const left = (at) => bytes.length - at;
  if (left(8) < 4) throw damaged('it is cut short before its count of files');
  const count = view.getUint32(8, true);
  const decoder = new TextDecoder('utf-8', { fatal: true });
  const files = new Map();
  let at = 12;
  let last = '';
  const where = (i) => `file ${i + 1} of its ${count}, ${last ? `after ${last}` : 'the first'}`;
  for (let i = 0; i < count; i++) {
    if (left(at) < 4) throw damaged(`it is cut short: it ends before ${where(i)}`);
    const nameLength = view.getUint32(at, true);
    let name = '';
    if (nameLength >= 1 && nameLength <= 255 && left(at + 4) >= nameLength) {
      try {
        name = decoder.decode(bytes.subarray(at + 4, at + 4 + nameLength));
      } catch {
        name = '';
      }
    }
    if (!name || name.startsWith('.') || /[/\0]/.test(name))
      throw damaged(left(at + 4) < nameLength ? `it is cut short in the name of ${where(i)}` : `the name of ${where(i)} is not a name`);
    at += 4 + nameLength;
    if (files.has(name)) throw damaged(`${name} is in it twice`);
    if (left(at) < 4) throw damaged(`${name} is cut short: its size is missing`);
    const size = view.getUint32(at, true);
    at += 4;
    if (left(at) < size) throw damaged(`${name} is cut short: ${left(at)} of its ${size} bytes are there`);
    files.set(name, bytes.subarray(at, at + size));
    at += size;
    last = name;
  }
  if (at !== bytes.length)
    throw damaged(`${bytes.length - at} bytes follow its last file${last ? ` (${last})` : ''}, more than its count of ${count} files says`);
  if (!files.has(moduleName)) throw new Error(`${moduleName}, the show's music, is missing from ${packName}`);
  if (files.get(moduleName).length === 0) throw damaged(`${moduleName}, the show's music, is empty`);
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
  // The show's start-up says on stderr which image is missing or damaged.
  const said = [];
  const show = await QuellbrookShow({
    wasmBinary: showCode,
    printErr: (line) => {
      said.push(line);
      console.warn(line);
    },
  });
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
  if (!show._qb_prepare()) {
    const words = said.map((l) => l.replace(/^quellbrook: /, '')).filter((l) => !l.includes('every image above'));
    throw new Error(words.length ? words.join('; ') : `the show did not start: the images in ${packName} are not what it needs`);
  }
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
// browser takes it. The node's stopped promise holds the worklet's word
// that the music is over and its module given back (sound_worklet.js),
// whether the page asked or the show's time was up; onStopped, when set,
// hears it too.
async function openMusic(files, context) {
  // Once per context: the worklet's scripts are fetched and its library
  // compiled only then.
  if (!context.workletAdded) context.workletAdded = context.audioWorklet.addModule('sound_worklet.js');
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
  const module = files.get(moduleName);
  node.port.postMessage({ type: 'load', module: module.slice().buffer, play: context instanceof OfflineAudioContext });
  try {
    await node.next('ready');
  } catch (err) {
    throw new Error(`${moduleName} in ${packName}: ${err.message}`);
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

let files = null;
let show = null;        // the show instance whose first screen is on the canvas
let music = null;       // its music, loaded and waiting in a suspended context
let musicPending = null;  // music being made ready
let playing = null;     // the run under way
let audio = null;       // the page's one AudioContext, suspended between runs

// The music is made ready before the click (a context may be created
// without a gesture; it stays suspended until one resumes it), so that the
// click only has to resume it.
function prepareMusic() {
  if (!musicPending) {
    if (!audio) audio = newAudioContext();
    const context = audio;
    musicPending = openMusic(files, context).then((node) => {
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
    await within(resuming, startWaitMs, 'resume');
    await within(run.context.resume(), startWaitMs, 'resume');
    run.node.port.postMessage({ type: 'play', endMs: showEndMs });
    const started = await within(run.node.next('started'), startWaitMs, 'start');
    run.startTime = started.frame / started.rate;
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

async function end(reason) {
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
  if (!autoplay) return;
  // A browser that says it wants a press before any sound gets one asked
  // for; any other is tried, and play() brings the button back with words
  // if the sound never starts.
  if (navigator.getAutoplayPolicy && navigator.getAutoplayPolicy('audiocontext') === 'disallowed') {
    say('This browser plays sound only after a press: press Play.');
    console.log('qb-not-started policy');
  } else play(false);
}

main();
