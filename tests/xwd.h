/* Reads the screen dumps that xwd writes (ZPixmap, 24 or 32 bits per
 * pixel, TrueColor), as 0xRRGGBB per pixel.
 *
 *     xwd_image shot;
 *     if (read_xwd(bytes, &shot)) ... shot.at(x, y) ...
 */
#ifndef QUELLBROOK_TEST_XWD_H
#define QUELLBROOK_TEST_XWD_H

#include <stdint.h>
#include <string>
#include <vector>

struct xwd_image {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[(size_t)y * w + x]; }
};

bool read_xwd(const std::string &bytes, xwd_image *out);

#endif
