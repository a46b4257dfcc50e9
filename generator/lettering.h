/* Lines of text set with FreeType into an 8-bit coverage map (0 empty,
 * 255 inside a letter), each line centred across the map.
 *
 *     const text_line lines[] = {{"HELLO", 64, 200}};
 *     std::vector<uint8_t> cov;
 *     if (!letter_lines(font, lines, 1, 512, 384, 24, &cov)) ...
 *
 * A line wider than the map less `margin` on each side is set smaller
 * until it fits. Glyphs are unhinted, so the shapes follow the outlines
 * alone; the same FreeType release gives the same bytes.
 */
#ifndef QUELLBROOK_LETTERING_H
#define QUELLBROOK_LETTERING_H

#include <stdint.h>
#include <vector>

struct text_line {
    const char *text;  // ASCII
    int size;          // pixels per em
    int baseline;      // row of the baseline
    int tall = 100;    // glyph height in percent of their width, for tall logos
};

// false, with a message on stderr, if the font cannot be loaded or set.
bool letter_lines(const char *font_path, const text_line *lines, int count, int w, int h,
                  int margin, std::vector<uint8_t> *coverage);

// The coverage spread outwards by `radius` pixels with a soft last pixel:
// the shape of an outline or glow around the letters.
std::vector<uint8_t> spread(const std::vector<uint8_t> &coverage, int w, int h, double radius);

// Distance in pixels from each pixel to the nearest one at least half
// covered (0 on those): for halos that fade smoothly with distance.
std::vector<double> distance_to_letters(const std::vector<uint8_t> &coverage, int w, int h);

#endif
