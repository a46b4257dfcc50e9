#include "images.h"

#include <algorithm>
#include <cmath>

#include "noise.h"

// Eight ridges across the tile, running roughly along the rows: the show
// walks each column row by row, so every ridge it crosses rises as one
// more range of hills around the tunnel. The ridge lines meander, their
// crests vary in height and rock detail roughens the upper slopes.
image make_heightmap(uint32_t seed)
{
    const int n = 256, ridge_count = 8;
    std::vector<double> field((size_t)n * n);
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            const double bend = 22 * tile_fbm(x, y, n, 2, 3, 0.45, seed + 1);
            const double along = (y + bend) * ridge_count / n;
            const double tri = 1 - std::fabs(2 * (along - std::floor(along)) - 1);  // 0 valley, 1 crest
            const double crest = 0.86 + 0.14 * (tile_fbm(x, y, n, 8, 3, 0.5, seed + 2) * 1.6);
            const double valley = 0.1 + 0.08 * tile_fbm(x, y, n, 4, 2, 0.5, seed + 3);
            double rock = 0, amp = 1, norm = 0;
            for (int o = 0, cells = 16; o < 3; o++, cells *= 2) {
                const double s = (double)cells / n;
                rock += amp * (1 - std::fabs(tile_noise(x * s, y * s, cells, seed + 10 + (uint32_t)o)));
                norm += amp;
                amp *= 0.5;
            }
            const double shape = tri * tri * (3 - 2 * tri);
            field[(size_t)y * n + x] = valley + (crest - valley) * shape + 0.06 * (rock / norm) * shape;
        }
    }
    const auto [lo, hi] = std::minmax_element(field.begin(), field.end());
    const double low = *lo, span = *hi - *lo;
    image img = blank_image(n, n, 1);
    for (size_t i = 0; i < field.size(); i++)
        img.pixels[i] = (uint8_t)((field[i] - low) / span * 255.999);
    return img;
}
