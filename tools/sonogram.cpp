/*
 * Turns interleaved stereo samples into RGB pixels with one windowed Fourier transform per column
 * and channel. draw_sonogram steps through the sound in tenths of a second, runs fft on the
 * samples around the middle of each, and converts the bins to decibels; row_hz picks the bins for
 * a row and colour paints their level. The guides come last because they lighten pixels already
 * painted.
 */
#include "sonogram.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

const int fft_size = 4096;  // about 11 Hz a bin at 44.1 kHz: the bass resolved
const int band_h = 300;     // pixel rows a channel
const int gap = 4;
const double low_hz = 20, high_hz = 20000, floor_db = -100, top_db = -10;
const double pi = 3.14159265358979323846;

// In place, radix 2; size a power of two.
void fft(std::vector<std::complex<double>> &x)
{
    const size_t n = x.size();
    // Puts x in bit-reversed order, which the butterflies below need. j is i with its bits
    // mirrored, counted by carrying from the top bit down: for n = 8, i = 1, 2, 3 gives j = 4, 2,
    // 6. Testing i < j swaps a pair once instead of swapping it back.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    // Joins neighbouring transforms of len / 2 points into one of len. Nothing is scaled down, so
    // levels grow with n; the caller divides by its reference.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * pi / (double)len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; k++) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
                wk *= w;
            }
        }
    }
}

// Black, violet, red-orange, yellow, white: darker means quieter.
void colour(double level, uint8_t *out)
{
    static const double stops[5][3] = {{0, 0, 0}, {90, 20, 130}, {220, 70, 40}, {250, 200, 40}, {255, 255, 255}};
    double t = std::min(1.0, std::max(0.0, (level - floor_db) / (top_db - floor_db))) * 4;
    // The cap keeps stops[i + 1] in the table: at -10 dB t is 4, so i = 3 and f = 1, plain white.
    int i = std::min(3, (int)t);
    double f = t - i;
    for (int c = 0; c < 3; c++)
        out[c] = (uint8_t)std::lround(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f);
}

double row_hz(int row)  // row 0 at the top
{
    return low_hz * std::pow(high_hz / low_hz, 1 - (double)row / (band_h - 1));
}

}  // namespace

Sonogram draw_sonogram(const std::vector<float> &stereo, int rate)
{
    Sonogram s;
    const size_t frames = stereo.size() / 2, hop = (size_t)rate / 10;
    s.w = (int)(frames / hop);
    s.h = 2 * band_h + gap;
    // The grey stays in the gap rows, which nothing paints later.
    s.rgb.assign((size_t)s.w * s.h * 3, 96);
    if (s.w == 0)
        return s;

    std::vector<double> window(fft_size);
    for (int i = 0; i < fft_size; i++)
        window[i] = 0.5 - 0.5 * std::cos(2 * pi * i / fft_size);
    // A full-scale sine under the Hann window peaks at fft_size / 4.
    const double reference = fft_size / 4.0, bin_hz = (double)rate / fft_size;

    std::vector<std::complex<double>> x(fft_size);
    std::vector<double> db(fft_size / 2);
    for (int ch = 0; ch < 2; ch++)
        for (int col = 0; col < s.w; col++) {
            // Centred on the column's moment.
            const long centre = (long)(col * hop + hop / 2);
            for (int i = 0; i < fft_size; i++) {
                const long at = centre - fft_size / 2 + i;
                const double v = at >= 0 && (size_t)at < frames ? stereo[2 * (size_t)at + ch] : 0;
                x[i] = v * window[i];
            }
            fft(x);
            // The upper half mirrors the lower for real input. The tiny addend keeps silence
            // finite, at -240 dB.
            for (int k = 0; k < fft_size / 2; k++)
                db[k] = 20 * std::log10(std::abs(x[k]) / reference + 1e-12);
            for (int row = 0; row < band_h; row++) {
                // The loudest bin between this row's edges, or the nearest.
                const double lo = row_hz(row) / std::pow(high_hz / low_hz, 0.5 / band_h),
                             hi = row_hz(row) * std::pow(high_hz / low_hz, 0.5 / band_h);
                int k0 = (int)std::ceil(lo / bin_hz), k1 = (int)std::floor(hi / bin_hz);
                k0 = std::max(1, std::min(k0, fft_size / 2 - 1));
                k1 = std::max(k0, std::min(k1, fft_size / 2 - 1));
                // Bass rows are narrower than a bin. At 44.1 kHz the 20 Hz row spans bins 1.84 to
                // 1.88, so k0 = 2 and k1 is raised to 2; rounding 1.86 then picks bin 2.
                if (k1 == k0)
                    k0 = k1 = std::max(1, std::min((int)std::lround(row_hz(row) / bin_hz), fft_size / 2 - 1));
                double level = floor_db;
                for (int k = k0; k <= k1; k++)
                    level = std::max(level, db[k]);
                colour(level, &s.rgb[((size_t)(ch * (band_h + gap) + row) * s.w + col) * 3]);
            }
        }

    // Guides, blended in faintly.
    auto lighten = [&](int x, int y) {
        uint8_t *p = &s.rgb[((size_t)y * s.w + x) * 3];
        for (int c = 0; c < 3; c++)
            p[c] = (uint8_t)(p[c] + (255 - p[c]) / 4);
    };
    for (int ch = 0; ch < 2; ch++) {
        const int top = ch * (band_h + gap);
        for (int col = 100; col < s.w; col += 100)
            for (int row = 0; row < band_h; row++)
                lighten(col, top + row);
        for (double hz : {100.0, 1000.0, 10000.0}) {
            // The inverse of row_hz: 100 Hz lands on row 229 of 0 to 299.
            const int row = (int)std::lround((band_h - 1) * (1 - std::log(hz / low_hz) / std::log(high_hz / low_hz)));
            for (int col = 0; col < s.w; col += 2)
                lighten(col, top + row);
        }
    }
    return s;
}
