/* The show's 640x480 screen (or, cropped, its 512x384 picture at (64, 48))
 * drawn as large as a room allows at 4:3, sharp: each pixel blown up by
 * nearest-neighbour to the whole scale at or above the fit, then brought to
 * the fit by linear filtering, so that a pixel stays a crisp block and only
 * the last device pixel of each of its edges is blended. At a whole scale
 * that is each pixel repeated, bit for bit.
 *
 *     sharp_fill f = plan_fill(1920, 1080, {});       // 1440x1080 at (240, 0)
 *     draw_fill(f, screen_words, 640, room_words, 1920);  // every screen
 *
 * plan_fill allocates (once, or when the room changes size); draw_fill
 * allocates nothing. Pixels are 32-bit words of four 8-bit channels, any
 * order: each channel is filtered alone.
 */
#ifndef QUELLBROOK_SHARP_FILL_H
#define QUELLBROOK_SHARP_FILL_H

#include <stdint.h>

#include <vector>

struct fill_options {
    bool crop = false;   // the picture alone, without the bands around it
    bool whole = false;  // only whole scales (nearest), smaller if need be
};

// Where each output column (or row) takes its colour from: source pixels
// lo and hi, hi's weight in 256ths; mixed lists those of a weight above 0
// (one at most by source pixel), the only ones blended.
struct fill_axis {
    std::vector<int32_t> lo, hi;
    std::vector<uint16_t> weight;
    std::vector<int32_t> mixed;
};

struct sharp_fill {
    int x = 0, y = 0, w = 0, h = 0;  // the picture's place in the room
    int source_x = 0, source_y = 0;  // the shown part's corner in the screen
    int scale_x = 0, scale_y = 0;    // the whole scales blown up to
    fill_axis columns, rows;
    std::vector<uint32_t> wide[2];   // source rows scaled across, by parity
    int wide_row[2] = {-1, -1};
};

// The plan for a room of room_w x room_h pixels. A room smaller than the
// shown part takes it at scale 1, filtered down; with whole set, a room
// too small for scale 1 gets the sharp fill instead.
sharp_fill plan_fill(int room_w, int room_h, fill_options o);

// Draws the screen (screen_pitch words a row) into the picture's place in
// the room (room_pitch words a row); the room outside it is not touched.
void draw_fill(sharp_fill &f, const uint32_t *screen, int screen_pitch, uint32_t *room, int room_pitch);

#endif
