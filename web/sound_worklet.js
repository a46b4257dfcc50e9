// The show's music on the audio thread: libopenmpt (the build that the npm
// package chiptune3 ships) renders the module with its default settings,
// 512 frames at a time from the module's start, as the native sound layer
// reads it, so that the samples are the native ones bit for bit. A stop
// fades over 10 ms as the native layer's does.
//
// The show's end is kept here, by the frames played, so that it comes on
// time whatever the page is doing (a hidden tab gets no animation frames):
// given an end, the music fades from that frame on by itself. At every
// stop the module and its sample buffer are given back to libopenmpt's
// heap, which one worklet scope keeps for all the runs of its context.
//
// Messages in: load { module, play }, play { endMs }, stop { now }.
// Messages out: ready, started { frame, rate }, stopped { ended, played,
// rate, modules, heap } (ended "time" or "asked"; played: the frames heard
// whole, before the fade; modules: libopenmpt modules still held in this
// scope; heap: its heap's bytes), error { what }.
import openLibopenmpt from './libopenmpt.worklet.js';

const chunkFrames = 512;
const libraryReady = openLibopenmpt();
let modulesHeld = 0;  // in this scope, over all its nodes

// Where in libopenmpt's heap a block of 1 MiB would go now: above
// everything held, unless what was given back joined into a hole as large.
// It climbs with every module that is never given back.
function heapTop(lib) {
  const probe = lib._malloc(1 << 20);
  lib._free(probe);
  return probe;
}

class ShowMusic extends AudioWorkletProcessor {
  constructor() {
    super();
    this.lib = null;
    this.mod = 0;
    this.samples = 0;
    this.chunk = null;
    this.at = chunkFrames;
    this.playing = false;
    this.started = false;
    this.played = 0;
    this.endFrame = Infinity;
    this.fadeLeft = 0;
    this.fadeLength = 0;
    this.ended = '';
    this.stopping = false;
    this.stopped = false;
    this.port.onmessage = (e) => this.message(e.data);
  }

  async message(msg) {
    try {
      if (msg.type === 'load') {
        this.lib = await libraryReady;
        // Stopped while the library was being made ready: nothing to load.
        if (this.stopped) return;
        const lib = this.lib;
        const bytes = new Uint8Array(msg.module);
        const file = lib._malloc(bytes.length);
        lib.HEAPU8.set(bytes, file);
        this.mod = lib._openmpt_module_create_from_memory2(file, bytes.length, 0, 0, 0, 0, 0, 0, 0);
        lib._free(file);
        if (!this.mod) {
          this.port.postMessage({ type: 'error', what: 'libopenmpt did not take the module' });
          return;
        }
        modulesHeld++;
        lib._openmpt_module_set_repeat_count(this.mod, -1);
        this.samples = lib._malloc(4 * 2 * chunkFrames);
        this.playing = !!msg.play;
        this.port.postMessage({ type: 'ready', rate: sampleRate });
      } else if (msg.type === 'play') {
        if (msg.endMs > 0) this.endFrame = Math.ceil((msg.endMs * sampleRate) / 1000);
        this.playing = true;
      } else if (msg.type === 'stop') {
        // Not sounding (never started, or over), or the page cannot wait
        // for the fade (the context is not running): no fade.
        if (!this.started || this.stopped || msg.now) this.finish(this.ended || 'asked');
        else this.stopping = true;
      }
    } catch (err) {
      this.port.postMessage({ type: 'error', what: String(err) });
    }
  }

  // The module and its buffer given back, once; the page told.
  finish(ended) {
    if (!this.stopped) {
      this.stopped = true;
      this.ended = ended;
      const lib = this.lib;
      if (this.mod) {
        lib._openmpt_module_destroy(this.mod);
        this.mod = 0;
        modulesHeld--;
      }
      if (this.samples) {
        lib._free(this.samples);
        this.samples = 0;
      }
      this.chunk = null;
    }
    this.port.postMessage({
      type: 'stopped', ended: this.ended, played: this.played, rate: sampleRate, modules: modulesHeld,
      heap: this.lib ? this.lib.HEAPU8.length : 0, top: this.lib ? heapTop(this.lib) : 0,
    });
  }

  // The next frame of the module as [left, right].
  next() {
    if (this.at === chunkFrames) {
      const lib = this.lib;
      const got = lib._openmpt_module_read_interleaved_float_stereo(this.mod, sampleRate, chunkFrames, this.samples);
      this.chunk = lib.HEAPF32.subarray(this.samples / 4, this.samples / 4 + 2 * chunkFrames);
      if (got < chunkFrames) this.chunk.fill(0, 2 * got);
      this.at = 0;
    }
    const i = 2 * this.at++;
    return [this.chunk[i], this.chunk[i + 1]];
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] || out[0];
    if (!this.mod || !this.playing || this.stopped) {
      left.fill(0);
      right.fill(0);
      return !this.stopped;
    }
    if (!this.started) {
      this.started = true;
      this.port.postMessage({ type: 'started', frame: currentFrame, rate: sampleRate });
    }
    for (let k = 0; k < left.length; k++) {
      if (!this.fadeLength && (this.stopping || this.played >= this.endFrame)) {
        this.ended = this.stopping ? 'asked' : 'time';
        this.fadeLength = Math.max(1, Math.floor(sampleRate / 100));
        this.fadeLeft = this.fadeLength;
      }
      if (this.fadeLength && this.fadeLeft === 0) {
        left[k] = right[k] = 0;
        continue;
      }
      const [l, r] = this.next();
      if (this.fadeLength) {
        const gain = Math.fround(this.fadeLeft / this.fadeLength);
        left[k] = Math.fround(gain * l);
        right[k] = Math.fround(gain * r);
        this.fadeLeft--;
      } else {
        left[k] = l;
        right[k] = r;
        this.played++;
      }
    }
    if (this.fadeLength && this.fadeLeft === 0) {
      this.finish(this.ended);
      return false;
    }
    return true;
  }
}

registerProcessor('show-music', ShowMusic);
