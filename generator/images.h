/* The show's pictures, each made in memory by its own maker and written to
 * a PNG by the generator. Pixels are rows of w * channels bytes, in the
 * order the PNG stores them.
 *
 *     image heights = make_heightmap(seed);
 *     image colours = make_texture(heights, mood_day, seed);
 */
#ifndef QUELLBROOK_IMAGES_H
#define QUELLBROOK_IMAGES_H

#include <stdint.h>
#include <vector>

struct image {
    int w = 0, h = 0, channels = 0;
    std::vector<uint8_t> pixels;
};

image blank_image(int w, int h, int channels);

// 256x256 grey: the landscape's heights, tiling in both directions.
image make_heightmap(uint32_t seed);

// 256x256 RGBA laid out so the show sees opaque colours: the bytes of a
// pixel of colour (r, g, b) are 255, b, g, r. Coloured after the heights.
enum texture_mood { mood_day, mood_sunset, mood_neon, mood_autumn, mood_ice, mood_count };
image make_texture(const image &heights, texture_mood mood, uint32_t seed);

// 512x384 grey: the landscape column of each screen pixel, an angle around
// the tunnel's centre.
image make_tunnel_u();

// 512x384 RGB grey: the show's text number `index` (0..8) as levels in
// the second byte. Empty image if the font cannot be used.
constexpr int text_count = 9;
image make_text(int index, const char *font_path);

// 512x384 RGB: picture number `index` (0..5), blended at half over the tunnel.
constexpr int picture_count = 6;
image make_picture(int index, uint32_t seed);

// 512x113 RGBA: the name as a logo. Empty image if the font cannot be used.
image make_logo(const char *font_path);

#endif
