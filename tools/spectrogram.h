/* A picture of a stereo recording: time to the right, frequency upwards on
 * a logarithmic scale (20 Hz to 20 kHz), level as colour from black through
 * purple and orange to white (-100 dBFS to -10). The left channel above the
 * right. Faint lines mark every 10 seconds and 100 Hz, 1 kHz, 10 kHz.
 *
 *     Spectrogram s = draw_spectrogram(pcm, 44100);   // interleaved stereo
 *     write_png("music.png", s.w, s.h, 3, s.rgb.data(), s.w * 3);
 *
 * One column for every 100 ms.
 */
#ifndef QUELLBROOK_SPECTROGRAM_H
#define QUELLBROOK_SPECTROGRAM_H

#include <cstdint>
#include <vector>

struct Spectrogram {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

Spectrogram draw_spectrogram(const std::vector<float> &stereo, int rate);

#endif
