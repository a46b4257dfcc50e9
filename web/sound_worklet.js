// The show's music on the audio thread: libopenmpt (the build that the npm
// package chiptune3 ships) renders the module with its default settings,
// 512 frames at a time from the module's start, as the native sound layer
// reads it, so that the samples are the native ones bit for bit. A stop
// fades over 10 ms as the native layer's does.
import openLibopenmpt from './libopenmpt.worklet.js';

const chunkFrames = 512;
const libraryReady = openLibopenmpt();

class ShowMusic extends AudioWorkletProcessor {
  constructor() {
    super();
    this.lib = null;
    this.mod = 0;
    this.chunk = null;
    this.at = chunkFrames;
    this.playing = false;
    this.fadeLeft = 0;
    this.fadeLength = 0;
    this.stopping = false;
    this.stopped = false;
    this.port.onmessage = (e) => this.message(e.data);
  }

  async message(msg) {
    try {
      if (msg.type === 'load') {
        this.lib = await libraryReady;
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
        lib._openmpt_module_set_repeat_count(this.mod, -1);
        this.samples = lib._malloc(4 * 2 * chunkFrames);
        this.playing = !!msg.play;
        this.port.postMessage({ type: 'ready', rate: sampleRate });
      } else if (msg.type === 'play') {
        this.playing = true;
      } else if (msg.type === 'stop') {
        this.stopping = true;
      }
    } catch (err) {
      this.port.postMessage({ type: 'error', what: String(err) });
    }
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
    if (this.playing && !this.started) {
      this.started = true;
      this.port.postMessage({ type: 'started', frame: currentFrame, rate: sampleRate });
    }
    if (this.stopping && !this.fadeLength) {
      this.fadeLength = Math.max(1, Math.floor(sampleRate / 100));
      this.fadeLeft = this.fadeLength;
    }
    for (let k = 0; k < left.length; k++) {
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
      }
    }
    if (this.fadeLength && this.fadeLeft === 0 && !this.stopped) {
      this.stopped = true;
      this.port.postMessage({ type: 'stopped' });
      return false;
    }
    return true;
  }
}

registerProcessor('show-music', ShowMusic);
