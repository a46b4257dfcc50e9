/* The sharp fill's definition in floating point, for tests to hold the
 * program's output to: a part of the 640x480 screen (0xRRGGBB words) into
 * a place in a room, each output pixel sampling the part's line blown up
 * by a whole scale (by 0: not blown up, plain linear; by -1: nearest).
 *
 *     std::vector<uint32_t> want = reference_fill(screen, 1920, 1080,
 *         {240, 0, 1440, 1080}, {0, 0, 640, 480}, 3, 3);
 *     fill_difference d = difference(want, shot.rgb);  // d.mean, d.largest
 */
#ifndef QUELLBROOK_TEST_FILL_REFERENCE_H
#define QUELLBROOK_TEST_FILL_REFERENCE_H

#include <stdint.h>

#include <vector>

struct fill_rect {
    int x, y, w, h;
};

// The room, zero outside the place.
std::vector<uint32_t> reference_fill(const std::vector<uint32_t> &screen, int room_w, int room_h, fill_rect place,
                                     fill_rect part, int by_x, int by_y);

// Per 8-bit channel over every pixel: the mean and the largest difference.
struct fill_difference {
    double mean;
    int largest;
};
fill_difference difference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b);

#endif
