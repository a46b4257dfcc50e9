// The control beside the show's page when its sound is heard: a 440 Hz
// OscillatorNode at half scale into the destination of a context at the
// show's rate, for ?seconds=S (15) after a press of Play. ?gap=AT,MS holds
// the tone at exact zero for MS ms from AT ms on, a silence of known
// place and length for the measurement to read back.
//
// Lines: qb-tone-started RATE when the context runs, qb-tone-ended when
// the oscillator has stopped.
const params = new URLSearchParams(location.search);
const seconds = Number(params.get('seconds')) || 15;
const gap = (params.get('gap') || '').split(',').map(Number);
const level = 0.5;

document.getElementById('play').addEventListener('click', async () => {
  const context = new AudioContext({ sampleRate: 44100 });
  await context.resume();
  const tone = new OscillatorNode(context, { frequency: 440 });
  const gain = new GainNode(context, { gain: level });
  tone.connect(gain).connect(context.destination);
  const from = context.currentTime + 0.05;
  if (gap.length === 2 && gap[1] > 0) {
    gain.gain.setValueAtTime(0, from + gap[0] / 1000);
    gain.gain.setValueAtTime(level, from + (gap[0] + gap[1]) / 1000);
  }
  tone.onended = () => {
    console.log('qb-tone-ended');
    context.close();
  };
  tone.start(from);
  tone.stop(from + seconds);
  console.log(`qb-tone-started ${context.sampleRate}`);
});
