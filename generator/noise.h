/* Seeded gradient noise that tiles: the lattice wraps every `period` cells,
 * so a picture sampled over exactly `period` cells joins up at its edges.
 *
 *     double n = tile_noise(x * 8 / 256.0, y * 8 / 256.0, 8, seed);  // ~ -1..1
 */
#ifndef QUELLBROOK_NOISE_H
#define QUELLBROOK_NOISE_H

#include <stdint.h>

uint32_t hash32(uint32_t a);
uint32_t hash_xy(int x, int y, uint32_t seed);

double tile_noise(double x, double y, int period, uint32_t seed);

// Octaves of tile_noise over a picture `size` pixels wide: the first has
// `cells` lattice cells across it, each next one twice as many at `gain`
// times the amplitude. Tiles over `size` pixels; result ~ -1..1.
double tile_fbm(double px, double py, int size, int cells, int octaves, double gain, uint32_t seed);

#endif
