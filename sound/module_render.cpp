/*
 * Pulls float stereo from libopenmpt and turns it into clipped 16-bit samples; a take is rendered
 * piece by piece, each call carrying on from the position the module was left at by the one
 * before.
 */
#include "module_render.h"

#include <algorithm>

size_t render_module(openmpt_module *mod, int rate, size_t n, float *stereo)
{
    return openmpt_module_read_interleaved_float_stereo(mod, rate, n, stereo);
}

int fade_frames_at(int rate) { return std::max(1, rate / 100); }

int16_t sample_to_s16(float x)
{
    float s = std::min(1.0f, std::max(-1.0f, x)) * 32767.0f;
    return int16_t(s >= 0.0f ? s + 0.5f : s - 0.5f);
}

size_t render_take_s16(openmpt_module *mod, int rate, size_t at, size_t end, int16_t *out)
{
    const size_t fade = size_t(fade_frames_at(rate));
    // A take shorter than the fade fades over its whole length: at 44100 Hz with end 300,
    // fade_from is 0 and fade_length 300 instead of 441, so the first gain is still 1.
    const size_t fade_from = end > fade ? end - fade : 0;
    const size_t fade_length = end - fade_from;
    // At most 512, so chunk cannot overflow: at 1024 with end 1300 gives 276, and at or past end
    // gives 0.
    const size_t want = std::min<size_t>(render_chunk_frames - at % render_chunk_frames, end > at ? end - at : 0);
    float chunk[2 * render_chunk_frames];
    const size_t got = render_module(mod, rate, want, chunk);
    std::fill(chunk + 2 * got, chunk + 2 * want, 0.0f);
    for (size_t i = 0; i < want; ++i) {
        const size_t frame = at + i;
        // The layer mixes into zeroed floats: 0 + gain * x, the same value
        // as gain * x.
        const float gain = frame >= fade_from ? fade_gain(int(end - frame), int(fade_length)) : 1.0f;
        out[2 * i] = sample_to_s16(gain * chunk[2 * i]);
        out[2 * i + 1] = sample_to_s16(gain * chunk[2 * i + 1]);
    }
    return want;
}
