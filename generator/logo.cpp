#include "images.h"

#include <algorithm>

#include "lettering.h"

// Chrome letters with a dark rim and a soft shadow. Alpha follows the
// shapes, so the tunnel shows between the letters and the edges blend.
image make_logo(const char *font_path)
{
    const int w = 512, h = 113;
    const text_line name[] = {{"QUELLBROOK", 96, 97, 180}};
    std::vector<uint8_t> letters;
    if (!letter_lines(font_path, name, 1, w, h, 10, &letters))
        return image();
    const std::vector<uint8_t> rim = spread(letters, w, h, 3);
    const std::vector<uint8_t> blur = spread(rim, w, h, 2);

    // Where the letters are vertically: the gradient runs over their height.
    int top = h, bottom = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (letters[(size_t)y * w + x] > 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    const double span = std::max(1, bottom - top);

    image img = blank_image(w, h, 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const size_t i = (size_t)y * w + x;
            // Chrome: pale sky above a sharp horizon line, deep blue below.
            const double t = std::clamp((y - top) / span, 0.0, 1.0);
            double r, g, b;
            if (t < 0.5) {
                r = 235 - 120 * t;
                g = 245 - 80 * t;
                b = 255;
            } else {
                const double u = (t - 0.5) * 2;
                r = 40 + 200 * u * u;
                g = 60 + 120 * u;
                b = 150 + 60 * u;
            }
            const double a = letters[i] / 255.0;
            const double rim_a = rim[i] / 255.0;
            // Shadow: the blurred rim shape moved down and right.
            const int sx = x - 5, sy = y - 5;
            const double shadow = (sx >= 0 && sy >= 0) ? blur[(size_t)sy * w + sx] / 255.0 * 0.6 : 0;
            // Letter over rim over shadow, as premultiplied layers.
            const double rim_r = 10, rim_g = 14, rim_b = 40;
            double cr = r * a + rim_r * rim_a * (1 - a);
            double cg = g * a + rim_g * rim_a * (1 - a);
            double cb = b * a + rim_b * rim_a * (1 - a);
            double ca = a + rim_a * (1 - a);
            ca = ca + shadow * (1 - ca);
            uint8_t *o = &img.pixels[i * 4];
            const double un = ca > 0 ? 1 / ca : 0;
            o[0] = (uint8_t)std::clamp(cr * un + 0.5, 0.0, 255.0);
            o[1] = (uint8_t)std::clamp(cg * un + 0.5, 0.0, 255.0);
            o[2] = (uint8_t)std::clamp(cb * un + 0.5, 0.0, 255.0);
            o[3] = (uint8_t)std::clamp(ca * 255 + 0.5, 0.0, 255.0);
        }
    return img;
}
