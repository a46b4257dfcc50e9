// The show's screens at any time, exactly: a frame is blended over the
// screen the frames before it left, so the screen for a time is the one
// composed from the start, unless a frame covers the screen whole (every
// pixel it places opaque): from there on, what came before no longer
// shows. A seek looks back from its screen for the latest frame that
// stands alone so (the show's own qb_frame_alone tells, placing it) and
// composes on from there. The screen (with the clock) is all that a frame
// carries over, so it is also kept every `every` frames, as any show
// composing in order passes there; where no frame stands alone a seek
// goes back to the nearest kept screen at or before its time and composes
// the rest. A scout instance composes the whole show once in the
// background, in short slices, to keep them all.
//
//   keep(show, composed);             // after each frame composed in order
//   composed = composeTo(show, composed, n);  // screen n on show's screen: n + 1
//   composed = composeTo(show, composed, n, until);  // as far as it gets by then
//   scout(show, busy);                // keeps them all, slice by slice
export const every = 150;            // frames: at most as many composed for a seek
const frameMs = 33;
const kept = new Map();              // frames composed -> the screen's bytes then
let scouted = 0;                     // frames the scout has composed; Infinity once done
let hurry = false;                   // a seek waits for the scout: it takes the page's time
// Frames found to need the screen before them (the same for every show
// instance, of the same files).
const needsBefore = 2;
const alone = new Uint8Array(4096);

function screenOf(show) {
  const at = show._qb_screen_pixels();
  return show.HEAPU8.subarray(at, at + show._qb_screen_bytes());
}

// composed: frames composed so far, in order from the start.
export function keep(show, composed) {
  if (composed % every === 0 && !kept.has(composed)) kept.set(composed, screenOf(show).slice());
}

// Screen n (frames 0..n composed) on show, whose screen has `composed`
// frames composed: from the latest frame at or before n that stands alone,
// else from its own screen when nothing kept is nearer, else from the
// nearest kept screen before it. Returns the frames composed: n + 1, or
// fewer once performance.now() has passed until (the caller goes on later).
export function composeTo(show, composed, n, until = Infinity) {
  const want = n + 1;
  let from = -1;
  for (const c of kept.keys()) if (c <= want && c > from) from = c;
  const start = composed <= want ? Math.max(composed, from) : from;
  for (let k = n; k > start; k--) {
    if (alone[k] === needsBefore) continue;
    if (performance.now() >= until) return composed <= want ? composed : goBack(show, from);
    if (show._qb_frame_alone(k * frameMs)) {
      composed = k + 1;
      keep(show, composed);
      break;
    }
    alone[k] = needsBefore;
  }
  if (composed > want || (from > composed && from >= 0)) composed = goBack(show, from);
  while (composed < want && performance.now() < until) {
    if (!show._qb_frame()) break;
    composed++;
    keep(show, composed);
  }
  return composed;
}

function goBack(show, from) {
  if (from < 0) throw new Error('no screen kept to go back to');
  screenOf(show).set(kept.get(from));
  show._qb_set_ticks(from * frameMs);
  return from;
}

// A show of its own composes every frame once: its first `first` frames
// at once (they also warm the engine's code for the run), the rest in
// slices of sliceMs, more seldom while busy() (a run is playing), keeping
// the screens; then it is let go. Resolves when done.
export async function scout(show, busy, { first = 60, sliceMs = 6 } = {}) {
  keep(show, 0);
  let composed = 0;
  while (composed < first && show._qb_frame()) keep(show, ++composed);
  scouted = composed;
  await new Promise((resolve) => setTimeout(resolve, 0));
  for (;;) {
    const until = performance.now() + (hurry ? 40 : sliceMs);
    while (performance.now() < until) {
      if (!show._qb_frame()) {
        scouted = Infinity;
        return;
      }
      composed++;
      keep(show, composed);
    }
    scouted = composed;
    await new Promise((resolve) => setTimeout(resolve, busy() && !hurry ? 30 : 0));
  }
}

// Whether a seek to screen n, from a show with `composed` frames composed,
// should wait for the scout (hurried meanwhile) rather than compose: the
// scout is ahead of it and has not yet kept the screen the seek goes from,
// and no frame it has not passed up to n is left that might stand alone.
export function waitForScout(composed, n) {
  const from = Math.floor((n + 1) / every) * every;
  hurry = scouted < from && scouted > composed && !mayStandAlone(scouted, n);
  return hurry;
}
const mayStandAlone = (after, n) => {
  for (let k = n; k > after; k--) if (alone[k] !== needsBefore) return true;
  return false;
};
export const unhurry = () => { hurry = false; };

export const keptScreens = () => kept.size;
