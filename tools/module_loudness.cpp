/*
 * Renders a module to interleaved stereo floats and measures such samples with libebur128.
 * measure_loudness feeds the same 100 ms steps to two meters, one for the whole song and one
 * replaced at each section's end, and gathers their figures in one result.
 */
#include "module_loudness.h"

#include <ebur128.h>
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

const double section_seconds = 10;

// For amplitudes, hence 20: 0.5 gives about -6 dB. Silence gives minus infinity.
double to_db(double linear)
{
    return linear > 0 ? 20 * std::log10(linear) : -HUGE_VAL;
}

// Peak over both channels, from the meter's per-channel figure.
template <typename Get>
double both_channels(ebur128_state *st, Get get)
{
    double peak = 0;
    for (unsigned ch = 0; ch < 2; ch++) {
        double v = 0;
        // A channel whose query fails is skipped; if both fail, the peak stays 0.
        if (get(st, ch, &v) == EBUR128_SUCCESS)
            peak = std::max(peak, v);
    }
    return peak;
}

}  // namespace

std::vector<float> render_module(const std::vector<unsigned char> &bytes, int rate)
{
    std::vector<float> all;
    try {
        // Takes libopenmpt's messages, which are then dropped.
        std::ostringstream log;
        openmpt::module mod(bytes, log);
        std::vector<float> buf(2 * 4096);
        while (size_t n = mod.read_interleaved_stereo(rate, 4096, buf.data()))
            all.insert(all.end(), buf.begin(), buf.begin() + 2 * n);
    } catch (...) {
        // Discards a partial render too, so an empty result is how callers learn of a failure.
        all.clear();
    }
    return all;
}

Loudness measure_loudness(const std::vector<float> &stereo, int rate)
{
    Loudness result;
    // The true-peak mode includes sample peak and the short-term mode includes momentary, so
    // neither needs its own flag.
    ebur128_state *st = ebur128_init(2, (unsigned long)rate,
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK |
                                         EBUR128_MODE_S);
    if (!st)
        return result;
    // Each section has a meter of its own: asking the whole song's meter
    // for a 10-s window makes it crawl, and its true-peak filter would
    // carry the end of one section into the next.
    const int part_mode = EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK;
    ebur128_state *part = ebur128_init(2, (unsigned long)rate, part_mode);
    bool ok = part != nullptr;

    // Fed 100 ms at a time, so that the short-term and momentary windows
    // are read ten times a second.
    const size_t frames = stereo.size() / 2, step = (size_t)rate / 10,
                 per_section = (size_t)(section_seconds * 10) * step;
    SectionLoudness section{0, 0, -HUGE_VAL, -HUGE_VAL, 0};
    for (size_t at = 0; ok && at < frames; at += step) {
        size_t n = std::min(step, frames - at);
        ok = ebur128_add_frames_float(st, stereo.data() + 2 * at, n) == EBUR128_SUCCESS &&
             ebur128_add_frames_float(part, stereo.data() + 2 * at, n) == EBUR128_SUCCESS;
        double shortterm = -HUGE_VAL, momentary = -HUGE_VAL;
        // The short-term window is 3 s long, so it is not read before it is full. It belongs to
        // the song's meter and can reach back into the previous section.
        if (at + n >= 3 * (size_t)rate)
            ebur128_loudness_shortterm(st, &shortterm);
        ebur128_loudness_momentary(st, &momentary);
        section.max_shortterm = std::max(section.max_shortterm, shortterm);
        section.max_momentary = std::max(section.max_momentary, momentary);
        // At 44.1 kHz this is every 441000 frames. A shorter tail counts in the song's figures but
        // gets no section: 25 s give two.
        if ((at + n) % per_section == 0) {
            ok = ebur128_loudness_global(part, &section.loudness) == EBUR128_SUCCESS;
            // Read before the meter is destroyed, which also sets part to null.
            section.true_peak = to_db(both_channels(part, ebur128_true_peak));
            ebur128_destroy(&part);
            part = ebur128_init(2, (unsigned long)rate, part_mode);
            ok = ok && part;
            result.sections.push_back(section);
            section = {(double)(at + n) / rate, 0, -HUGE_VAL, -HUGE_VAL, 0};
        }
    }
    ok = ok && ebur128_loudness_global(st, &result.integrated) == EBUR128_SUCCESS &&
         ebur128_loudness_range(st, &result.range) == EBUR128_SUCCESS;
    result.true_peak = to_db(both_channels(st, ebur128_true_peak));
    result.sample_peak = to_db(both_channels(st, ebur128_sample_peak));
    // Empty input passes the meters without an error, so it is ruled out here.
    result.ok = ok && frames > 0;
    ebur128_destroy(&st);
    if (part)
        ebur128_destroy(&part);
    return result;
}
