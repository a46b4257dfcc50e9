// The show's music rendered ahead, off the audio thread: libopenmpt (the
// build that the npm package chiptune3 ships) renders the module with its
// default settings, 512 frames a read from the module's start as the
// native sound layer reads it, so that the samples are the native ones bit
// for bit. The frames go to the page (music.js) in chunks of two channels
// over a port of their own, transferred, never copied, and only so far
// ahead of what the page has heard: a slow read costs no sound as long as
// the lead lasts.
//
// One worker serves all of the page's runs; each run's module is given
// back to libopenmpt's heap when the page says the run is over.
//
// Messages in: load { id, module, rate, port, ahead, from } (port: to the
// page; ahead: frames to keep rendered ahead of what it has heard; from:
// the music frame to start at, reached by rendering from the module's
// start in the same 512-frame reads, so that what follows is the whole
// run's samples bit for bit),
// release { id }. On the port out: chunk { left, right } (floats); in:
// { taken } (frames heard so far). Messages out: loaded { id },
// released { id, modules, heap, top } (modules: libopenmpt modules still
// held here; heap: its heap's bytes; top: see heapTop), error { id, what }.
import openLibopenmpt from './libopenmpt.worklet.js';

const readFrames = 512;
const chunkFrames = 8192;
const libraryReady = openLibopenmpt();
const runs = new Map();
let modulesHeld = 0;

// Where in libopenmpt's heap a block of 1 MiB would go now: above
// everything held, unless what was given back joined into a hole as large.
// It climbs with every module that is never given back.
function heapTop(lib) {
  const probe = lib._malloc(1 << 20);
  lib._free(probe);
  return probe;
}

// Renders chunks until the lead is whole again. A read short of 512
// frames leaves the rest of its frames silent, as the native layer does.
function feed(run) {
  const lib = run.lib;
  if (run.mod && run.skip > 0) fastForward(run);
  while (run.mod && run.sent - run.taken < run.ahead) {
    const left = new Float32Array(chunkFrames);
    const right = new Float32Array(chunkFrames);
    for (let at = 0; at < chunkFrames; at += readFrames) {
      const got = lib._openmpt_module_read_interleaved_float_stereo(run.mod, run.rate, readFrames, run.samples);
      // After the read: a heap that grew has a new view.
      const samples = lib.HEAPF32.subarray(run.samples / 4, run.samples / 4 + 2 * readFrames);
      for (let k = 0; k < got; k++) {
        left[at + k] = samples[2 * k];
        right[at + k] = samples[2 * k + 1];
      }
    }
    // The first chunk after a fast forward starts part way into its first read.
    const drop = run.drop;
    run.drop = 0;
    const l = drop ? left.slice(drop) : left, r = drop ? right.slice(drop) : right;
    run.port.postMessage({ type: 'chunk', left: l, right: r }, [l.buffer, r.buffer]);
    run.sent += chunkFrames - drop;
  }
}

// The reads before the run's first frame, rendered and dropped; the read
// that holds that frame is the first chunk's.
function fastForward(run) {
  const lib = run.lib;
  const whole = Math.floor(run.skip / readFrames);
  for (let i = 0; i < whole; i++) lib._openmpt_module_read_interleaved_float_stereo(run.mod, run.rate, readFrames, run.samples);
  run.drop = run.skip - whole * readFrames;
  run.skip = 0;
}

function load(msg, lib) {
  const bytes = new Uint8Array(msg.module);
  const file = lib._malloc(bytes.length);
  lib.HEAPU8.set(bytes, file);
  const mod = lib._openmpt_module_create_from_memory2(file, bytes.length, 0, 0, 0, 0, 0, 0, 0);
  lib._free(file);
  if (!mod) {
    msg.port.close();
    postMessage({ type: 'error', id: msg.id, what: 'libopenmpt did not take the module' });
    return;
  }
  modulesHeld++;
  lib._openmpt_module_set_repeat_count(mod, -1);
  const run = {
    lib, mod, samples: lib._malloc(4 * 2 * readFrames), rate: msg.rate, port: msg.port, ahead: msg.ahead, sent: 0, taken: 0, skip: msg.from || 0, drop: 0,
  };
  runs.set(msg.id, run);
  run.port.onmessage = (e) => {
    run.taken = e.data.taken;
    feed(run);
  };
  feed(run);
  postMessage({ type: 'loaded', id: msg.id });
}

function release(id, lib) {
  const run = runs.get(id);
  if (run) {
    runs.delete(id);
    run.port.close();
    lib._openmpt_module_destroy(run.mod);
    lib._free(run.samples);
    run.mod = 0;
    modulesHeld--;
  }
  postMessage({ type: 'released', id, modules: modulesHeld, heap: lib.HEAPU8.length, top: heapTop(lib) });
}

onmessage = async (e) => {
  const msg = e.data;
  try {
    const lib = await libraryReady;
    if (msg.type === 'load') load(msg, lib);
    else if (msg.type === 'release') release(msg.id, lib);
  } catch (err) {
    postMessage({ type: 'error', id: msg.id, what: String(err) });
  }
};
