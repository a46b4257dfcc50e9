/*
 * Draws the frame for a time t in milliseconds into the global buffer, slowly and pixel by pixel.
 * The two distance tables must be filled once before the first frame. Each frame then raises a
 * landscape from the height map into big_heightmap, bends it into a tunnel by looking up a column
 * in tunnel_u and a row in tunnel_v, and lays text or pictures on top.
 */
#include "literal_effects.h"

#include <math.h>
#include <stdint.h>

#include "globals.h"
#include "pixel.h"

static void fill_distance_table(SDL_Surface *table, int cx, int cy)
{
    for (int y = 0; y < 384; y++) {
        for (int x = 0; x < 512; x++) {
            // Distance 256 gives 256^1.1 = 445.7, a quarter of which is stored as 111. In the
            // second table the far corner reaches 256, which the mask wraps to 0.
            const int dx = x - cx, dy = y - cy;
            const int32_t s = dx * dx + dy * dy;
            const double d = sqrt((double)s);
            const float e = (float)pow(d, 1.1);
            const int n = (int)(e * 0.25f);
            putpixel(table, x, y, (Uint32)(n & 0xff));
        }
    }
}

void literal_make_distance_tables()
{
    fill_distance_table(tunnel_v[0], 256, 192);
    fill_distance_table(tunnel_v[1], 512, 192);
}

static int wobble_at(int x, int t)
{
    const double a = x * 81.48733086305042;
    const double b = (sin(a) * 10 + t) * 0.001;
    return (int)(sin(b) * 100);
}

void literal_render_landscape(int t, int phase)
{
    SDL_FillRect(big_heightmap, NULL, 0x00ffffff);

    const int32_t x_scroll = phase == 0 ? 0 : t / 50;
    // The scroll is negative, and the & 0xff below wraps it into the map: t = 1000 in phase 0
    // gives -125, row 131.
    const int32_t y_scroll = phase == 0 ? -(t / 8) : -(t / 10);
    const int texture_index = t < 0 ? 0 : t / 10000 < 4 ? t / 10000 : 4;
    SDL_Surface *colours = texture[texture_index];

    for (int x = 0; x < 256; x++) {
        const int wobble = phase == 0 ? 0 : wobble_at(x, t);
        const int hx = (x + x_scroll + wobble + 1) & 0xff;
        const int cx = (x + x_scroll) & 0xff;
        int filled = 0;
        int32_t r = y_scroll;
        for (int j = 0; j < 512; j++, r++) {
            const int ry = r & 0xff;
            const int h = getpixel(heightmap, hx, ry) & 0xff;
            // Steps go from near to far, and a column is painted only above what nearer steps
            // filled, which hides what lies behind. With j = 256 and h = 200, p is 100; if 80 rows
            // are filled, 80 to 99 are drawn.
            const int p = (j * h) >> 9;
            if (p > filled) {
                const Uint32 c = getpixel(colours, cx, ry);
                for (int y = filled; y < p; y++)
                    putpixel(big_heightmap, x, y, c);
                filled = p;
            }
        }
    }
}

void literal_blit_text(SDL_Surface *text_image, int tint_mode)
{
    for (int y = 0; y < 384; y++) {
        for (int x = 0; x < 512; x++) {
            const Uint32 c = getpixel(buffer, x, y);
            const Uint32 m = getpixel(text_image, x, y);
            const Uint32 level = (m >> 8) & 0xff;
            // Level 255 gives 0, black; levels up to 91 reach the cap of 255.
            Uint32 f = ((255 - level) * 25) >> 4;
            if (f > 255)
                f = 255;
            const Uint32 b2 = (c >> 16) & 0xff, b1 = (c >> 8) & 0xff, b0 = c & 0xff;
            Uint32 r, g, b;
            if (tint_mode == 0) {
                r = (b2 * f) >> 8;
                g = (b1 * f) >> 8;
                // Blue is made from the already scaled red, so f counts twice: b2 = 200 and f =
                // 128 give r = 100, b = 50.
                b = (f * r) >> 8;
            } else if (tint_mode == 1) {
                r = (b1 * f) >> 8;
                g = (b2 * f) >> 8;
                b = (f * r) >> 8;
            } else {
                r = (b0 * f) >> 8;
                g = (b1 * f) >> 8;
                b = (b2 * f) >> 8;
            }
            putpixel(buffer, x, y, SDL_MapRGB(buffer->format, (Uint8)r, (Uint8)g, (Uint8)b));
        }
    }
}

// Its own copy of the timeline, so that a slip in the show's table shows.
static const struct {
    int32_t start, end;
    int kind;  // 0 text, 1 picture, 2 logo reveal, 3 logo wipe
    int slot, tint_mode;
} timeline[17] = {
    {3000, 5999, 0, 0, 0},      {6000, 9999, 0, 1, 1},      {10000, 14999, 1, 0, 0},
    {15000, 19999, 0, 2, 2},    {20000, 29999, 0, 3, 0},    {30000, 32999, 1, 1, 0},
    {33000, 39999, 2, 0, 0},    {40000, 49999, 3, 0, 0},    {50000, 56999, 0, 4, 1},
    {57000, 59999, 1, 2, 0},    {60000, 66999, 0, 5, 2},    {67000, 69999, 1, 3, 0},
    {70000, 76999, 0, 6, 0},    {77000, 79999, 1, 4, 0},    {80000, 86999, 0, 7, 1},
    {87000, 89999, 1, 5, 0},    {90000, 99999, 0, 8, 2},
};

void literal_apply_overlays(int t)
{
    for (const auto &w : timeline) {
        // Both ends are included. A t before the start wraps to a huge unsigned value, so one
        // comparison rejects both sides.
        if ((uint32_t)t - (uint32_t)w.start > (uint32_t)(w.end - w.start))
            continue;
        if (w.kind == 0) {
            literal_blit_text(text[w.slot], w.tint_mode);
        } else if (w.kind == 1) {
            SDL_UpperBlit(pic[w.slot], NULL, buffer, NULL);
        } else if (w.kind == 2) {
            int width = (t - 33000) / 10;
            if (width > 512)
                width = 512;
            SDL_Rect src = {0, 0, (Uint16)width, 113};
            SDL_Rect dst = {0, 136, 0, 0};
            SDL_UpperBlit(logo, &src, buffer, &dst);
        } else {
            // Source and target move together, so the logo stays in place while it vanishes from
            // the left, gone at 45120.
            int start = (t - 40000) / 10;
            if (start > 512)
                start = 512;
            SDL_Rect src = {(Sint16)start, 0, 512, 113};
            SDL_Rect dst = {(Sint16)start, 136, 0, 0};
            SDL_UpperBlit(logo, &src, buffer, &dst);
        }
    }
}

int literal_tunnelbana(int t)
{
    const int phase = (t / 10000) & 1;
    literal_render_landscape(t, phase);

    SDL_Surface *rows = tunnel_v[phase];
    for (int y = 0; y < 384; y++) {
        for (int x = 0; x < 512; x++) {
            const int u = getpixel(tunnel_u, x, y) & 0xff;
            const int v = getpixel(rows, x, y) & 0xff;
            putpixel(buffer, x, y, getpixel(big_heightmap, u, v));
        }
    }

    // Must come after the tunnel, since text tints the pixels already in buffer.
    literal_apply_overlays(t);
    return t >= 110000 ? 1 : 0;
}
