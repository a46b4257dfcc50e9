// The show's music on the audio thread: frames that the music's worker
// (music_worker.js) rendered ahead, copied out 128 at a time. Nothing
// here renders or allocates per frame, so that the audio thread's work
// is small and the same every quantum whatever the page and the engine
// are doing. A stop fades over 10 ms as the native layer's does.
//
// The show's end is kept here, by the frames played, so that it comes on
// time whatever the page is doing (a hidden tab gets no animation frames):
// given an end, the music fades from that frame on by itself. Should the
// worker's frames run out, the output is silent until more come and the
// music goes on from where it was, later by as many frames (held), which
// the page's clock takes into account.
//
// Messages in: load { port, fill, play } (port: from the worker; fill:
// frames to hold before saying ready), play { endMs }, stop { now }.
// On the port in: chunks of interleaved stereo floats; out: { taken }.
// Messages out: ready, started { frame, rate }, progress { played, held }
// about every 93 ms of output while playing, stopped { ended, played,
// held, rate } (ended "time" or "asked"; played: the frames heard whole,
// before the fade), error { what }.
const progressFrames = 4096;

class ShowMusic extends AudioWorkletProcessor {
  constructor() {
    super();
    this.feed = null;
    this.queue = [];
    this.queued = 0;       // frames in the queue, the chunk being played included
    this.chunk = null;
    this.at = 0;
    this.taken = 0;
    this.fill = 0;
    this.ready = false;
    this.playing = false;
    this.started = false;
    this.played = 0;
    this.held = 0;
    this.sinceProgress = 0;
    this.endFrame = Infinity;
    this.fadeLeft = 0;
    this.fadeLength = 0;
    this.ended = '';
    this.stopping = false;
    this.stopped = false;
    this.port.onmessage = (e) => this.message(e.data);
  }

  message(msg) {
    if (msg.type === 'load') {
      // Stopped before the frames came: nothing to hold.
      if (this.stopped) {
        msg.port.close();
        return;
      }
      this.feed = msg.port;
      this.fill = msg.fill;
      this.playing = !!msg.play;
      this.feed.onmessage = (e) => this.take(e.data);
    } else if (msg.type === 'play') {
      if (msg.endMs > 0) this.endFrame = Math.ceil((msg.endMs * sampleRate) / 1000);
      this.playing = true;
    } else if (msg.type === 'stop') {
      // Not sounding (never started, or over), or the page cannot wait
      // for the fade (the context is not running): no fade.
      if (!this.started || this.stopped || msg.now) this.finish(this.ended || 'asked');
      else this.stopping = true;
    }
  }

  take(chunk) {
    if (this.stopped) return;
    this.queue.push(chunk);
    this.queued += chunk.length / 2;
    if (!this.ready && this.queued >= this.fill) {
      this.ready = true;
      this.port.postMessage({ type: 'ready', rate: sampleRate });
    }
  }

  // The frames let go; the page told, once and at every ask after.
  finish(ended) {
    if (!this.stopped) {
      this.stopped = true;
      this.ended = ended;
      this.queue = [];
      this.chunk = null;
      if (this.feed) this.feed.close();
    }
    this.port.postMessage({ type: 'stopped', ended: this.ended, played: this.played, held: this.held, rate: sampleRate });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] || out[0];
    // Until the first frames are here, nothing has started.
    if (!this.playing || this.stopped || (!this.started && !this.ready)) {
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
      if (!this.chunk) {
        if (!this.queue.length) {
          left[k] = right[k] = 0;
          this.held++;
          continue;
        }
        this.chunk = this.queue.shift();
        this.at = 0;
      }
      const l = this.chunk[this.at];
      const r = this.chunk[this.at + 1];
      this.at += 2;
      if (this.at === this.chunk.length) {
        this.chunk = null;
        this.queued -= this.at / 2;
        this.taken += this.at / 2;
      }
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
    this.sinceProgress += left.length;
    if (this.sinceProgress >= progressFrames) {
      this.sinceProgress = 0;
      this.port.postMessage({ type: 'progress', played: this.played, held: this.held });
      this.feed.postMessage({ taken: this.taken });
    }
    return true;
  }
}

registerProcessor('show-music', ShowMusic);
