/* The module's instruments, synthesised from integer noise and our own sine
 * polynomial only, so every byte is the same on every machine.
 *
 *     ModSample kick = synth_kick(seed);   // seed: the noise generator's
 *
 * Drums are shaped for playback at C-3 (about 16574 Hz). Pitched samples are
 * tuned by their cycle length: the bass has 128 samples a cycle (A-1 sounds
 * A1), the pads 64 (A-2 sounds A3, chord root), lead and pluck 32 (A-2 sounds
 * A4). Looped samples loop on whole cycles of every partial, so their loops
 * are seamless; one-shot samples start with two zero bytes and fade to zero.
 * Every sample peaks at full scale: the mix is set by the volumes.
 */
#ifndef QUELLBROOK_SYNTH_H
#define QUELLBROOK_SYNTH_H

#include "mod_format.h"

#include <cstdint>

ModSample synth_kick(uint32_t seed);
ModSample synth_snare(uint32_t seed);
ModSample synth_hat(uint32_t seed, bool open);
ModSample synth_crash(uint32_t seed);  // a crash cymbal over a kick
ModSample synth_bass();                // bright pluck settling into a loop
ModSample synth_pad(bool minor);       // a detuned triad on its root
ModSample synth_lead();                // detuned saws over a triangle
ModSample synth_pluck();               // a short decaying saw

#endif
