/* A module rendered the way the show plays it and measured with an EBU R128
 * meter (libebur128): the whole song's loudness, its range and its peaks,
 * and the same figures for every 10-second stretch.
 *
 *     std::vector<float> pcm = render_module(bytes, 44100);  // stereo, interleaved
 *     Loudness l = measure_loudness(pcm, 44100);
 *     if (!l.ok) ...                                         // the meter failed
 *
 * The render uses libopenmpt's default settings (stereo separation,
 * interpolation filter, master gain), which are the ones the sound layer
 * plays with, and plays the song once, to its end.
 */
#ifndef QUELLBROOK_MODULE_LOUDNESS_H
#define QUELLBROOK_MODULE_LOUDNESS_H

#include <vector>

// Loudness in LUFS, ranges in LU, peaks in dBFS / dBTP of the float render.
struct SectionLoudness {
    double start_s;
    double loudness;       // integrated over the stretch alone
    double max_shortterm;  // loudest 3-s window ending inside it
    double max_momentary;  // loudest 400-ms window ending inside it
    double true_peak;
};

struct Loudness {
    bool ok = false;
    double integrated = 0, range = 0, true_peak = 0, sample_peak = 0;
    std::vector<SectionLoudness> sections;  // whole 10-s stretches only
};

std::vector<float> render_module(const std::vector<unsigned char> &bytes, int rate);
Loudness measure_loudness(const std::vector<float> &stereo, int rate);

#endif
