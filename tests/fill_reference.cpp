// The sharp fill as defined, one output pixel at a time, in doubles.

#include "fill_reference.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

namespace {

const int screen_w = 640;

// Where output pixel i of out samples a line of n pixels: the two pixels
// and the second's weight.
struct tap {
    int lo, hi;
    double w;
};
// Pixel centres lie at half steps, so output i falls at (i + 0.5) * n / out. The clamp on u keeps
// both taps inside the line at its two ends.
tap sample(int i, int n, int out, int by)
{
    if (by < 0) {
        const int at = int(floor((i + 0.5) * n / out));
        return {at, at, 0};
    }
    const int k = by == 0 ? 1 : by, line = n * k;
    const double u = std::min(std::max((i + 0.5) * line / out - 0.5, 0.0), line - 1.0);
    // Dividing by k leads back to source pixels, so colours mix only where j and j + 1 belong to
    // different ones. With n 640, out 1440 and by 3, i = 1 gives u = 1.5 and pixel 0 twice; i = 2
    // gives u = 2.83, pixels 0 and 1, weight 0.83.
    const int j = int(floor(u));
    return {j / k, std::min(j + 1, line - 1) / k, u - j};
}

}

std::vector<uint32_t> reference_fill(const std::vector<uint32_t> &s, int room_w, int room_h, fill_rect place,
                                     fill_rect part, int by_x, int by_y)
{
    // Nothing is clipped below, so place must lie wholly inside the room.
    std::vector<uint32_t> room(size_t(room_w) * room_h, 0);
    std::vector<tap> columns(place.w);
    for (int x = 0; x < place.w; x++)
        columns[x] = sample(x, part.w, place.w, by_x);
    for (int y = 0; y < place.h; y++) {
        const tap ty = sample(y, part.h, place.h, by_y);
        for (int x = 0; x < place.w; x++) {
            const tap tx = columns[x];
            uint32_t out = 0;
            for (int c = 0; c < 24; c += 8) {
                const auto at = [&](int xx, int yy) {
                    // Rows of s are 640 words apart, however narrow the part is.
                    return double(s[size_t(part.y + yy) * screen_w + part.x + xx] >> c & 0xff);
                };
                const double top = at(tx.lo, ty.lo) * (1 - tx.w) + at(tx.hi, ty.lo) * tx.w;
                const double bottom = at(tx.lo, ty.hi) * (1 - tx.w) + at(tx.hi, ty.hi) * tx.w;
                out |= uint32_t(lround(top * (1 - ty.w) + bottom * ty.w)) << c;
            }
            room[size_t(place.y + y) * room_w + place.x + x] = out;
        }
    }
    return room;
}

// b must be at least as long as a, and a must not be empty, since the mean divides by its size.
// The top byte of each word is ignored.
fill_difference difference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    double sum = 0;
    int largest = 0;
    for (size_t i = 0; i < a.size(); i++)
        for (int c = 0; c < 24; c += 8) {
            const int d = abs(int(a[i] >> c & 0xff) - int(b[i] >> c & 0xff));
            sum += d;
            largest = std::max(largest, d);
        }
    return {sum / (a.size() * 3.0), largest};
}
