// What the page says and offers: the status line (role="status", read
// out by screen readers as it changes), a problem (role="alert"), the
// loading's progress, and the buttons. While the show plays the words are
// set aside off screen rather than hidden, so that "playing" and the end
// are still announced; the picture then takes the room.
import { fit } from './screen.js';

const controls = document.getElementById('controls');
const statusLine = document.getElementById('status');
const problem = document.getElementById('problem');
const progress = document.getElementById('progress');
const buttons = document.getElementById('buttons');
const playButton = document.getElementById('play');
const playLabel = document.getElementById('play-label');
const retryButton = document.getElementById('retry');
const note = document.getElementById('note');

export { controls, playButton, retryButton };

// The words in view, the controls with them.
export function say(words) {
  statusLine.textContent = words;
  problem.textContent = '';
  controls.classList.remove('aside');
  fit();
}

// What went wrong, as an alert; with "Try again" where trying again can
// help. Play is not offered.
export function fail(words, again) {
  statusLine.textContent = '';
  problem.textContent = words;
  progress.hidden = true;
  buttons.hidden = true;
  retryButton.hidden = !again;
  controls.classList.remove('aside');
  console.log(`qb-error ${words}`);
  fit();
}

// While the show plays: said, but out of the picture's way.
export function setAside(words) {
  statusLine.textContent = words;
  problem.textContent = '';
  buttons.hidden = true;
  controls.classList.add('aside');
  fit();
}

// Play offered with words; after a run its button is "Play again" and
// has the focus, so that Enter or Space plays again.
export function offer(words, again) {
  playLabel.textContent = again ? 'Play again' : 'Play';
  progress.hidden = true;
  retryButton.hidden = true;
  buttons.hidden = false;
  say(words);
  if (again) playButton.focus();
}

// A note beside the controls that does not stop the show.
export function aside(words) {
  note.textContent = `${note.textContent} ${words}`;
}

// The bytes fetched so far of all the page loads: the bar, and the
// status line at every tenth, which screen readers read out.
let lastTenth = -1;
export function showProgress(done, total) {
  const share = total > 0 ? Math.min(1, done / total) : 0;
  progress.max = total;
  progress.value = Math.min(done, total);
  progress.hidden = false;
  const tenth = Math.floor(share * 10);
  if (tenth !== lastTenth) {
    lastTenth = tenth;
    statusLine.textContent = `Loading the show: ${tenth * 10} % of ${(total / 1e6).toFixed(1)} MB`;
  }
}

export function endProgress() {
  progress.hidden = true;
  lastTenth = -1;
}
