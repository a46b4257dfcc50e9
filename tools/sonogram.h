/* A picture of a stereo recording: time to the right, frequency upwards on
 * a logarithmic scale (20 Hz to 20 kHz), level as colour from black through
 * purple and orange to white (-100 dBFS to -10). The left channel above the
 * right. Faint lines mark every 10 seconds and 100 Hz, 1 kHz, 10 kHz.
 *
 *     Sonogram s = draw_sonogram(pcm, 44100);   // interleaved stereo
 *     write_png("music.png", s.w, s.h, 3, s.rgb.data(), s.w * 3);
 *
 * One column for every 100 ms.
 */
#ifndef QUELLBROOK_SONOGRAM_H
#define QUELLBROOK_SONOGRAM_H

#include <cstdint>
#include <vector>

struct Sonogram {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

Sonogram draw_sonogram(const std::vector<float> &stereo, int rate);

#endif
