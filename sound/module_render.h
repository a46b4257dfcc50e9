// How a module becomes the 16-bit stereo samples that are heard: the one
// place that fixes libopenmpt's rendering call, the conversion to 16 bits
// and the fade at a stop. The sound layer plays through it on the audio
// thread; the capture tool renders a whole take through it.
//
//     openmpt_module *mod = open_module_file("badboy.mod");
//     float f[2 * n];
//     size_t got = render_module(mod, 44100, n, f);   // interleaved stereo
//     int16_t s = sample_to_s16(f[0]);
//
//     // A take that ends with the stop's fade over its last frames, piece
//     // by piece from the module's start:
//     for (size_t at = 0; at < end;)
//         at += render_take_s16(mod, 44100, at, end, out);
#ifndef QUELLBROOK_MODULE_RENDER_H
#define QUELLBROOK_MODULE_RENDER_H

#include <libopenmpt/libopenmpt.h>

#include <stddef.h>
#include <stdint.h>

// Renders n frames of interleaved float stereo at rate Hz, the module's own
// mix with libopenmpt's defaults; fewer than n only when the module cannot
// go on at all.
size_t render_module(openmpt_module *mod, int rate, size_t n, float *stereo);

// Frames that the fade at a stop lasts at rate Hz: 10 ms, long enough not
// to click, short enough not to be heard as a fade.
int fade_frames_at(int rate);

// Gain of a frame while fading, with left frames of the fade still to go
// (left from length down to 1).
inline float fade_gain(int left, int length) { return float(left) / float(length); }

// One float sample to 16 bits: clipped to -1..1, scaled by 32767, rounded
// half away from zero.
int16_t sample_to_s16(float x);

// libopenmpt's float output depends, in its last bits, on where its reads
// are cut. The layer reads this many frames at a time from the module's
// start (two reads per 1024-frame device buffer), and a whole take is
// rendered in the same pieces, so that both give the same samples.
const int render_chunk_frames = 512;

// The next piece of a take that ends at frame end (frames counted from the
// module's start): the frames from at, a multiple of render_chunk_frames,
// up to the next multiple or end, as 16-bit interleaved stereo into out,
// faded over the last fade_frames_at(rate) frames before end exactly as a
// stop fades them. Pieces come in order from 0 with no gaps. Frames the
// module cannot render are silence. Returns the number of frames.
size_t render_take_s16(openmpt_module *mod, int rate, size_t at, size_t end, int16_t *out);

#endif
