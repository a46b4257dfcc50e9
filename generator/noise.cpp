/*
 * Builds repeating gradient noise from integer hashes. The wrapped coordinates of a lattice point
 * and the seed pick one of eight directions, the four corners around a position are blended
 * smoothly, and octaves of the result are summed. No state is kept between calls, so the arguments
 * alone decide the value.
 */
#include "noise.h"

#include <cmath>

uint32_t hash32(uint32_t a)
{
    a ^= a >> 16;
    a *= 0x7feb352dU;
    a ^= a >> 15;
    a *= 0x846ca68bU;
    a ^= a >> 16;
    return a;
}

uint32_t hash_xy(int x, int y, uint32_t seed)
{
    return hash32((uint32_t)x * 0x9e3779b1U ^ hash32((uint32_t)y * 0x85ebca77U ^ seed));
}

// Eight directions, written out so no library rounding enters.
static const double grad[8][2] = {
    {1, 0}, {-1, 0}, {0, 1}, {0, -1},
    {0.70710678118654752, 0.70710678118654752}, {-0.70710678118654752, 0.70710678118654752},
    {0.70710678118654752, -0.70710678118654752}, {-0.70710678118654752, -0.70710678118654752},
};

static double corner(int ix, int iy, int period, uint32_t seed, double dx, double dy)
{
    // The % operator keeps the sign of its left side, so the period is added and the remainder
    // taken again: with period 8, -1 becomes 7 and 8 becomes 0.
    const int wx = ((ix % period) + period) % period, wy = ((iy % period) + period) % period;
    const double *g = grad[hash_xy(wx, wy, seed) & 7];
    return g[0] * dx + g[1] * dy;
}

static double fade(double t)
{
    return t * t * t * (t * (t * 6 - 15) + 10);
}

double tile_noise(double x, double y, int period, uint32_t seed)
{
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = (int)fx, iy = (int)fy;
    const double dx = x - fx, dy = y - fy;
    const double n00 = corner(ix, iy, period, seed, dx, dy);
    const double n10 = corner(ix + 1, iy, period, seed, dx - 1, dy);
    const double n01 = corner(ix, iy + 1, period, seed, dx, dy - 1);
    const double n11 = corner(ix + 1, iy + 1, period, seed, dx - 1, dy - 1);
    const double u = fade(dx), v = fade(dy);
    const double top = n00 + (n10 - n00) * u, bottom = n01 + (n11 - n01) * u;
    // Unit gradients blend to at most about 0.707, at a cell's centre; the square root of 2
    // stretches that to about 1.
    return (top + (bottom - top) * v) * 1.4142135623730951;
}

double tile_fbm(double px, double py, int size, int cells, int octaves, double gain, uint32_t seed)
{
    double sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; o++) {
        const double scale = (double)cells / size;
        // `cells` sets both the scale and the wrap period, so each doubled octave still repeats
        // after `size` pixels.
        sum += amp * tile_noise(px * scale, py * scale, cells, hash32(seed + (uint32_t)o));
        norm += amp;
        amp *= gain;
        cells *= 2;
    }
    return sum / norm;
}
