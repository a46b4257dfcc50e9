// The show's music, played by the engine's own sources: the module is
// rendered ahead in a worker (music_worker.js), and each chunk that comes
// is played by an AudioBufferSourceNode started at its exact frame, right
// after the one before. No script of the page runs on the audio thread,
// which only plays buffers, so neither the page's work nor its garbage
// collection can keep the music waiting there; the page's script only has
// to hand a chunk over seconds before it is due.
//
//   const music = await openMusic(loaded, context, { from, output });  // 1 s rendered
//   music.start(endMs);          // the context frame it starts at
//   music.playedBy(t)            // music frames heard whole by context time t
//   music.heldBy(t)              // frames held silent by then
//   music.stop({ now });         // the 10-ms fade, or silence at once
//   const held = music.hold();   // the same fade, the music kept: { at, frame, faded }
//                                // (its first music and context frames; faded once played)
//   await music.goOn();          // from the fade's end on, the context running again
//   await music.stopped;         // { ended, played, held, rate }
//   music.release();             // the worker gives the module back
//   dropWorker();                // a worker no longer trusted: the next run starts another
//
// The show's end is scheduled with the music, a fade from its last frame
// played, so that it comes on time whatever the page is doing (a hidden
// tab gets no animation frames). A stop fades over 10 ms as the native
// layer's does, sample by sample, from a frame a little ahead. Should a
// chunk come too late for its frame (the worker or the page held up for
// seconds), it is started a little ahead of now instead and everything
// after it is later by as many frames (held), which the page's clock
// takes into account from the moment the silence is heard. A hold fades
// as a stop does but keeps what came; going on plays on from the frame
// after the fade, the context frames between held silent, so that a pause
// loses no music to the way to the ear (which suspending a context cuts)
// and plays none twice.
//
// onTick, when set, is called at every chunk that comes and every chunk
// played out (about every 190 ms of music, also in a hidden tab, whose
// timers the browser slows); onStopped once the music is over.
import { parts, moduleName } from './loading.js';

const fillSeconds = 1;       // rendered before the music counts as ready
const aheadSeconds = 6;      // rendered and handed to the engine ahead of the ear
const startLead = 0.05;      // s from now to the first frame, the engine's clock being a little behind
const lateLead = 0.03;       // s from now to a chunk that came too late for its frame
const stopLead = 0.1;        // s from now to the first frame of a key's fade, its new source in place by then
// s from now to the music after a hold: WebKitGTK drops the first few ms
// it plays after its context resumes, which then fall in the silence.
const goOnLead = 0.15;

// The engine places a buffer's start (and a stop) on a frame exactly only
// when its time in seconds, times the rate, is that frame: otherwise it
// starts between two frames and blends them. Not every frame has such a
// time (at 44100 Hz about one in seven has none), so the music is cut
// into buffers only at frames that do. timeOf(frame) is the time nearest
// frame / rate whose product with the rate is the frame, where there is
// one.
const asBits = new Float64Array(1);
const bits = new BigInt64Array(asBits.buffer);
function timeOf(frame, rate) {
  let t = frame / rate;
  for (let i = 0; i < 4 && t * rate !== frame; i++) {
    asBits[0] = t;
    bits[0] += t * rate < frame ? 1n : -1n;
    t = asBits[0];
  }
  return t * rate === frame ? t : frame / rate;
}
const exact = (frame, rate) => timeOf(frame, rate) * rate === frame;
// The first frame from `frame` on that a buffer can start on exactly.
function placeable(frame, rate) {
  while (!exact(frame, rate)) frame++;
  return frame;
}

let worker = null;           // the music's worker, one for all runs
let runsLoaded = 0;

// The worker, started once: each request to it waits for its reply by the
// run's id; a worker that could not start fails them all, and the next
// request starts a new one.
function musicWorker(source) {
  if (!worker) {
    const w = new Worker(source.music.worker, { type: 'module' });
    w.waiting = new Map();
    w.onmessage = (e) => {
      const m = e.data;
      const waiter = w.waiting.get(m.id);
      if (!waiter) return;
      w.waiting.delete(m.id);
      if (m.type === 'error') waiter.reject(new Error(m.what));
      else waiter.resolve(m);
    };
    w.onerror = (e) => {
      e.preventDefault();
      endWorker(w, new Error(`${parts.worker} with ${parts.library} did not start as the music's worker (${e.message || 'no reason given'})`));
    };
    w.ask = (msg, transfer) => new Promise((resolve, reject) => {
      w.waiting.set(msg.id, { resolve, reject });
      w.postMessage(msg, transfer);
    });
    worker = w;
  }
  return worker;
}

// A worker that may have stopped rendering is not trusted with the next
// run: the next one starts afresh, and whatever waits on this one fails.
export function dropWorker() {
  if (worker) endWorker(worker, new Error(`${parts.worker} was stopped`));
}

function endWorker(w, err) {
  if (worker === w) worker = null;
  w.terminate();
  for (const waiter of w.waiting.values()) waiter.reject(err);
  w.waiting.clear();
}

// fill and ahead (frames): see fillSeconds and aheadSeconds; from: the
// music frame it starts at (a seek), the whole run's frames from there;
// output: the node it plays into (the page's volume).
export async function openMusic(source, context, {
  fill = fillSeconds * context.sampleRate, ahead = aheadSeconds * context.sampleRate, from = 0, output = context.destination,
} = {}) {
  const rate = context.sampleRate;
  const fadeLength = Math.max(1, Math.floor(rate / 100));
  const w = musicWorker(source);
  const id = ++runsLoaded;
  const chunks = [];        // { at (music frame), left, right }: came and not yet heard out
  let came = 0;             // music frames come from the worker
  let next = 0;             // music frames handed to the engine
  let nextFrame = 0;        // the context frame the next one starts at
  const playing = new Set(); // sources handed over and not yet ended
  const holds = [];         // { at (context frame), frames }
  let started = false;
  let startFrame = 0;
  let endFrame = Infinity;  // the music frame the show's end fades from
  let fade = null;          // { at (music frame), ended }: a key's fade, once asked
  let released = null;
  let readyNow;
  const ready = new Promise((resolve) => { readyNow = resolve; });
  let stoppedNow;
  const music = { rate, onTick: null, onStopped: null };
  music.stopped = new Promise((resolve) => { stoppedNow = resolve; });
  let result = null;

  const heldUpTo = (frame) => holds.reduce((sum, h) => sum + (h.at <= frame ? h.frames : 0), 0);
  const fadeAt = () => (fade ? fade.at : endFrame);
  const tick = () => {
    heard();
    if (music.onTick) music.onTick();
  };

  // The frames of the music as heard, from music frame `from` on, into a
  // buffer: as they came, and faded from fadeAt() on, as the
  // native layer fades, sample by sample. Frames that never came (a
  // key's fade past them) stay silent.
  function copyOut(buffer, from, count) {
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    for (const c of chunks) {
      const lo = Math.max(from, c.at);
      const hi = Math.min(from + count, c.at + c.left.length);
      if (lo >= hi) continue;
      left.set(c.left.subarray(lo - c.at, hi - c.at), lo - from);
      right.set(c.right.subarray(lo - c.at, hi - c.at), lo - from);
    }
    for (let m = Math.max(from, fadeAt()); m < from + count; m++) {
      const gain = Math.fround((fadeAt() + fadeLength - m) / fadeLength);
      left[m - from] = Math.fround(gain * left[m - from]);
      right[m - from] = Math.fround(gain * right[m - from]);
    }
  }

  // The music frames from `next` up to `to`, as one buffer at the next
  // context frame; last: the music's end.
  function handOver(to, last) {
    const buffer = context.createBuffer(2, to - next, rate);
    copyOut(buffer, next, to - next);
    const node = context.createBufferSource();
    node.buffer = buffer;
    node.connect(output);
    node.from = nextFrame;
    node.frames = to - next;
    node.fade = fade;
    node.onended = () => {
      playing.delete(node);
      node.disconnect();
      if (last && node.fade && node.fade.hold) node.fade.done();
      else if (last) finish(fade ? fade.ended : 'time');
      tick();
    };
    node.start(timeOf(nextFrame, rate));
    playing.add(node);
    next = to;
    nextFrame += node.frames;
  }

  // The end of the chunk that holds music frame m; past what came (a
  // key's fade over frames that never came), silence without end.
  const chunkEnd = (m) => {
    const c = chunks.find((k) => k.at <= m && m < k.at + k.left.length);
    return c ? c.at + c.left.length : Infinity;
  };

  // Whatever has come, handed over in order up to the fade's end, a chunk
  // at a time, each buffer ending where the next one can start on its
  // frame exactly. A buffer whose frame is no longer ahead starts a little
  // ahead of now instead, the frames between held silent. An offline
  // context has all that will ever come before it starts.
  function schedule() {
    if (!started || result) return;
    const musicEnd = fadeAt() + fadeLength;
    const end = context instanceof OfflineAudioContext ? Math.min(musicEnd, came) : musicEnd;
    const have = fade ? end : Math.min(came, end);
    while (next < have) {
      const from = context instanceof OfflineAudioContext ? nextFrame
        : Math.max(nextFrame, placeable(Math.ceil((context.currentTime + lateLead) * rate), rate));
      let to = next;
      for (let limit = Math.min(have, chunkEnd(next)); ; limit = Math.min(have, chunkEnd(limit))) {
        if (limit >= end) {
          to = end;
          break;
        }
        let cut = limit;
        while (cut > next && !exact(from + cut - next, rate)) cut--;
        if (cut > next || limit >= have) {
          to = cut;
          break;
        }
      }
      if (to === next) break;
      if (from > nextFrame) holds.push({ at: nextFrame, frames: from - nextFrame });
      nextFrame = from;
      handOver(to, to === musicEnd);
    }
  }

  // Frames heard are let go, and the worker told, so that it keeps its
  // lead over the ear.
  function heard() {
    const played = music.playedBy(context.currentTime);
    while (chunks.length && chunks[0].at + chunks[0].left.length <= Math.min(played, next)) chunks.shift();
    if (feed) feed.postMessage({ taken: played });
  }

  function finish(ended) {
    if (result) return;
    for (const node of playing) {
      node.onended = null;
      try { node.stop(); } catch { /* never started */ }
      node.disconnect();
    }
    playing.clear();
    chunks.length = 0;
    if (feed) feed.close();
    feed = null;
    // played: the music frames heard whole, before the fade.
    result = next > fadeAt() ? { ended, played: fadeAt(), held: heldUpTo(Infinity), rate }
      : { ended, played: music.playedBy(context.currentTime), held: music.heldBy(context.currentTime), rate };
    if (music.onStopped) music.onStopped(result);
    music.release().then((r) => {
      console.log(`qb-music-stopped ${result.ended} played ${result.played} rate ${rate} modules ${r.modules} heap ${r.heap} top ${r.top} held ${result.held}`);
      stoppedNow({ ...result, ...r });
    }, () => stoppedNow(result));
  }

  // Music frames heard whole by context time t: none before the start,
  // none in a silence held, none past what was handed over.
  music.playedBy = (t) => {
    if (!started) return 0;
    const frame = Math.floor(t * rate);
    const played = frame - startFrame - heldUpTo(frame);
    return Math.max(0, Math.min(played, next, fadeAt()));
  };
  music.heldBy = (t) => heldUpTo(Math.floor(t * rate));

  music.start = (endMs = Infinity) => {
    if (started) return startFrame;
    if (endMs > 0 && endMs < Infinity) endFrame = Math.max(1, Math.ceil((endMs * rate) / 1000) - from);
    const lead = context instanceof OfflineAudioContext ? 0 : startLead;
    startFrame = placeable(Math.ceil((context.currentTime + lead) * rate), rate);
    nextFrame = startFrame;
    started = true;
    schedule();
    return startFrame;
  };

  // A fade from a frame a little ahead, unless the show's own end comes
  // first; or, with now (the context no longer runs, or the page cannot
  // wait), silence at once.
  music.stop = ({ now = false } = {}) => {
    if (result) return music.stopped;
    if (!started || now || context.state !== 'running') {
      finish(fade ? fade.ended : 'asked');
      return music.stopped;
    }
    if (fade) {
      // A hold's fade, still on its way, ends the music instead.
      fade.hold = false;
      return music.stopped;
    }
    fadeFrom(false);
    return music.stopped;
  };

  // A fade from a frame a little ahead, the music kept for goOn(); null
  // when the show's own end comes first, or nothing plays.
  music.hold = () => {
    if (result || !started || fade || context.state !== 'running') return null;
    const held = fadeFrom(true);
    if (!held) return null;
    held.faded = new Promise((resolve) => { held.done = resolve; });
    return held;
  };

  // After a hold, from the frame after its fade on, at a frame a little
  // ahead of now; the context frames since that fade ended held silent.
  music.goOn = async () => {
    if (!fade || !fade.hold || result) return;
    const held = fade;
    await held.faded;
    if (fade !== held || result) return;
    const frame = placeable(Math.ceil((context.currentTime + goOnLead) * rate), rate);
    holds.push({ at: held.frame + fadeLength, frames: frame - held.frame - fadeLength });
    fade = null;
    next = held.at + fadeLength;
    nextFrame = frame;
    schedule();
  };

  // The fade of a stop (or a hold) placed: the fade, or null.
  function fadeFrom(hold) {
    const frame = placeable(Math.max(startFrame, Math.ceil((context.currentTime + stopLead) * rate)), rate);
    const at = Math.max(0, frame - startFrame - heldUpTo(frame));
    if (at >= endFrame) return null;
    if (at >= next) {
      // The frames ran out before it: the fade follows what was handed over.
      fade = { at: next, frame: nextFrame, ended: 'asked', hold };
    } else {
      // Sounding or handed over: cut there, and what follows never plays.
      for (const node of playing) {
        if (node.from >= frame) {
          playing.delete(node);
          node.onended = null;
          node.stop();
          node.disconnect();
        } else if (node.from + node.frames > frame) {
          node.stop(timeOf(frame, rate));
        }
      }
      for (let i = holds.length - 1; i >= 0; i--) if (holds[i].at >= frame) holds.splice(i, 1);
      fade = { at, frame, ended: 'asked', hold };
      next = at;
      nextFrame = frame;
    }
    schedule();
    return fade;
  }

  music.release = () => {
    if (!released) released = w.ask({ type: 'release', id });
    return released;
  };

  const channel = new MessageChannel();
  let feed = channel.port1;
  feed.onmessage = (e) => {
    if (result) return;
    const m = e.data;
    if (m.type === 'chunk') {
      chunks.push({ at: came, left: m.left, right: m.right });
      came += m.left.length;
      if (came >= fill) readyNow();
      schedule();
    }
    tick();
  };
  const module = source.files.get(moduleName).slice().buffer;
  try {
    await w.ask({ type: 'load', id, module, rate, port: channel.port2, ahead, from }, [module, channel.port2]);
    await ready;
  } catch (err) {
    music.release().catch(() => {});
    throw new Error(`${moduleName} in ${parts.pack}: ${err.message}`);
  }
  return music;
}
