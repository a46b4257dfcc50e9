#include "images.h"

#include <algorithm>
#include <cmath>

#include "noise.h"

namespace {

struct stop {
    int height;
    double r, g, b;
};

struct palette {
    stop stops[10];
    int count;
    double contrast;  // how strongly slopes are lit and shaded
};

// Colour bands by height, low to high. The show paints a landscape row
// from the height of the column one to the right of the colour column, so
// each band is chosen from that height. Perspective hides all but the
// upper slopes of each ridge: outside the tunnel's middle almost every
// pixel shown comes from heights 170 to 250, so the bands crowd there.
const palette palettes[mood_count] = {
    // day: sea, beach, meadow, forest, rock, snow
    {{{0, 20, 50, 120}, {40, 40, 110, 180}, {48, 200, 190, 130}, {60, 120, 175, 60},
      {170, 80, 150, 50}, {192, 40, 112, 40}, {204, 30, 82, 36}, {214, 120, 100, 80},
      {228, 165, 155, 145}, {238, 245, 248, 255}}, 10, 1.0},
    // sunset: violet water, glowing shore, red cliffs, golden crests
    {{{0, 40, 16, 70}, {50, 130, 50, 120}, {64, 255, 150, 80}, {170, 200, 70, 70},
      {195, 120, 30, 70}, {210, 200, 70, 60}, {225, 255, 150, 70}, {240, 255, 220, 140},
      {252, 255, 245, 210}}, 9, 1.0},
    // neon night, made for the only way the show ever shows it: with green
    // moved to red and blue, and blue moved to green. Dark violet ground,
    // lines drawn over it later.
    {{{0, 30, 30, 10}, {170, 80, 80, 24}, {200, 110, 110, 40}, {225, 150, 150, 60}, {250, 200, 200, 110}}, 5, 0.8},
    // autumn: slate water, straw, orange and red woods, bare rock
    {{{0, 30, 60, 72}, {46, 60, 100, 110}, {58, 210, 180, 100}, {170, 230, 160, 40},
      {190, 235, 120, 25}, {204, 190, 50, 20}, {216, 120, 60, 35}, {230, 170, 150, 130},
      {242, 245, 235, 225}}, 9, 1.0},
    // ice: deep blue crevasses, violet shadows, white ice on the crests
    {{{0, 10, 16, 60}, {120, 20, 40, 120}, {180, 40, 60, 160}, {198, 90, 80, 200},
      {214, 110, 170, 235}, {230, 190, 225, 250}, {246, 250, 252, 255}}, 7, 1.2},
};

void band_colour(const palette &p, double h, double rgb[3])
{
    if (h <= p.stops[0].height) {
        rgb[0] = p.stops[0].r, rgb[1] = p.stops[0].g, rgb[2] = p.stops[0].b;
        return;
    }
    for (int i = 1; i < p.count; i++) {
        const stop &a = p.stops[i - 1], &b = p.stops[i];
        if (h <= b.height) {
            const double t = (h - a.height) / (b.height - a.height);
            rgb[0] = a.r + (b.r - a.r) * t;
            rgb[1] = a.g + (b.g - a.g) * t;
            rgb[2] = a.b + (b.b - a.b) * t;
            return;
        }
    }
    const stop &z = p.stops[p.count - 1];
    rgb[0] = z.r, rgb[1] = z.g, rgb[2] = z.b;
}

int height_at(const image &heights, int x, int y)
{
    return heights.pixels[(size_t)(y & 255) * 256 + (x & 255)];
}

uint8_t clamp_byte(double v)
{
    return v <= 0 ? 0 : v >= 255 ? 255 : (uint8_t)(v + 0.5);
}

}  // namespace

image make_texture(const image &heights, texture_mood mood, uint32_t seed)
{
    const palette &pal = palettes[mood];
    image img = blank_image(256, 256, 4);
    for (int y = 0; y < 256; y++) {
        for (int x = 0; x < 256; x++) {
            const int hx = x + 1;
            const double h = height_at(heights, hx, y);
            // The show sees the slopes that rise along the rows; light them from
            // the front and a little from the side so the relief shows.
            const double slope = (height_at(heights, hx, y + 1) - height_at(heights, hx, y - 1)) +
                                 0.7 * (height_at(heights, hx - 1, y) - height_at(heights, hx + 1, y));
            const double light = 0.8 + 0.3 * pal.contrast * std::clamp(slope / 48, -1.0, 1.0);
            const double grain = 1 + 0.08 * tile_fbm(x, y, 256, 32, 2, 0.5, seed);
            double rgb[3];
            band_colour(pal, h + 6 * tile_fbm(x, y, 256, 16, 2, 0.5, seed + 1), rgb);
            for (double &c : rgb)
                c *= light * grain;
            if (mood == mood_neon) {
                // A glowing wireframe: every 16th column runs out from the
                // tunnel's middle as a green spoke, every 16th row lies across
                // the hills as a magenta ring.
                if (x % 16 == 0) {
                    rgb[1] = 40;
                    rgb[2] = 255;
                } else if (y % 16 == 0) {
                    rgb[1] = 255;
                    rgb[2] = 60;
                }
            }
            // The show reads the four bytes as one little-endian number whose
            // top byte is red and bottom byte alpha: so alpha, blue, green, red.
            uint8_t *o = &img.pixels[((size_t)y * 256 + x) * 4];
            o[0] = 255;
            o[1] = clamp_byte(rgb[2]);
            o[2] = clamp_byte(rgb[1]);
            o[3] = clamp_byte(rgb[0]);
        }
    }
    return img;
}
