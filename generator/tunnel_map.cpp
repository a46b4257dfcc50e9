#include "images.h"

#include <cmath>

#include "portable_math.h"

// One turn around the centre spans the landscape's 256 columns once, so
// the seam where the angle wraps from 255 to 0 joins neighbouring columns.
image make_tunnel_u()
{
    image img = blank_image(512, 384, 1);
    for (int y = 0; y < 384; y++) {
        for (int x = 0; x < 512; x++) {
            const double turn = p_atan2(y - 192, x - 256) / (2 * p_pi);  // -0.5..0.5
            img.pixels[(size_t)y * 512 + x] = (uint8_t)((int)std::floor(turn * 256) & 0xff);
        }
    }
    return img;
}
