// Everything the show draws: the distance tables, the landscape, the tunnel
// mapping, the text tint and the overlay timeline, on the global slots of
// globals.h.
//
// Every pixel comes out as the plain recipe gives it with one getpixel or
// putpixel per read and write (tests/literal_effects.cpp spells it out, and
// the tests hold these loops to it bit for bit). The frame has about 3 ms of
// work that way; these loops take shortcuts that change no bit. What depends
// only on the images and the distance tables is read once, by
// prepare_effects(), into arrays laid out for the frame's loops, so that no
// frame asks a pixel for its width.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "globals.h"
#include "pixel.h"

// A raw value is a little-endian number, and the loops below store raw
// values into the working surfaces as native 32-bit words.
#if SDL_BYTEORDER != SDL_LIL_ENDIAN
#error "the effects store raw pixel values as native 32-bit words"
#endif

// The landscape's rows that no step paints.
static const Uint32 sky = 0x00ffffff;

// Distance from a centre, grown a little faster than linear, as a landscape
// row: floor(d^1.1 / 4) mod 256. The float step is part of the recipe.
static Uint8 distance_entry(int dx, int dy)
{
    const int32_t s = dx * dx + dy * dy;
    const double d = sqrt((double)s);
    const float e = (float)pow(d, 1.1);
    const int n = (int)(e * 0.25f);
    return (Uint8)(n & 0xff);
}

// An entry depends only on |dx| and |dy|, up to 512 and 192 in both tables,
// so a quarter of the powers that a pass over every pixel would take.
static Uint8 entry_at[513][193];

static void fill_distance_table(SDL_Surface *table, int cx, int cy)
{
    for (int y = 0; y < 384; y++) {
        Uint32 *row = (Uint32 *)((Uint8 *)table->pixels + y * table->pitch);
        for (int x = 0; x < 512; x++)
            row[x] = entry_at[abs(x - cx)][abs(y - cy)];
    }
}

void make_distance_tables()
{
    for (int dx = 0; dx <= 512; dx++)
        for (int dy = 0; dy <= 192; dy++)
            entry_at[dx][dy] = distance_entry(dx, dy);
    fill_distance_table(tunnel_v[0], 256, 192);
    fill_distance_table(tunnel_v[1], 512, 192);  // one column past the right edge
}

// Heights by column, each column three times over, so that the 512 steps
// from any starting row read one straight run: heights of column x at row
// i mod 256.
static Uint8 height_columns[256][768];
// Colours by column: colour_columns[k][x][y] is the raw value of texture[k]
// at (x, y).
static Uint32 colour_columns[5][256][256];
// Per phase and screen pixel, where the tunnel mapping reads the landscape:
// row v and column u as v * 256 + u, the index of that pixel in
// big_heightmap, whose rows are 256 pixels of 4 bytes with no padding.
static Uint16 landscape_index[2][384 * 512];
// The column's part of the wobble: sin(x * 256/pi) * 10.
static double column_sine[256];

void prepare_effects()
{
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            const Uint8 h = (Uint8)getpixel(heightmap, x, y);
            height_columns[x][y] = height_columns[x][y + 256] = height_columns[x][y + 512] = h;
        }
    for (int k = 0; k < 5; k++)
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++)
                colour_columns[k][x][y] = getpixel(texture[k], x, y);
    for (int phase = 0; phase < 2; phase++)
        for (int y = 0; y < 384; y++)
            for (int x = 0; x < 512; x++) {
                const Uint32 u = getpixel(tunnel_u, x, y) & 0xff;
                const Uint32 v = getpixel(tunnel_v[phase], x, y) & 0xff;
                landscape_index[phase][y * 512 + x] = (Uint16)(v << 8 | u);
            }
    for (int x = 0; x < 256; x++)
        column_sine[x] = sin(x * 81.48733086305042) * 10;
}

// Each column of the landscape walks 512 steps up the height image; step j
// projects its height h to p = j * h / 512 and paints the rows below p that
// no earlier step reached, with the colour of the row that it read. So row
// y gets the colour of the first step whose p exceeds y, and the sky if no
// step's does. The loops find that step for every row at once rather than
// walk with a branch per step that no predictor can guess.
void render_landscape(int t, int phase)
{
    const int32_t x_scroll = phase == 0 ? 0 : t / 50;
    const int32_t y_scroll = phase == 0 ? (-t) / 8 : (-t) / 10;
    const int texture_index = t / 10000 < 4 ? t / 10000 : 4;
    const int first_row = y_scroll & 0xff;  // the image row that step 0 reads
    Uint8 *const pixels = (Uint8 *)big_heightmap->pixels;
    const int pitch = big_heightmap->pitch;

    for (int x = 0; x < 256; x++) {
        int wobble = 0;
        if (phase != 0)
            wobble = (int)(sin((column_sine[x] + t) * 0.001) * 100);
        const int hx = (x + x_scroll + wobble + 1) & 0xff;
        const int cx = (x + x_scroll) & 0xff;
        const Uint8 *heights = height_columns[hx] + first_row;
        const Uint32 *colours = colour_columns[texture_index][cx];

        // The first step that projects to each p: going backwards, the
        // earliest step writes last.
        Uint16 first_step[256];
        memset(first_step, 0xff, sizeof first_step);
        for (int j = 511; j >= 0; j--)
            first_step[(j * heights[j]) >> 9] = (Uint16)j;

        // p never exceeds 254, so rows 254 and 255 are always sky; below,
        // the first step above row y is the earliest of those that project
        // to y + 1 or more.
        Uint8 *column = pixels + x * 4;
        *(Uint32 *)(column + 255 * pitch) = sky;
        *(Uint32 *)(column + 254 * pitch) = sky;
        unsigned step = 0xffff;
        for (int y = 253; y >= 0; y--) {
            const unsigned s = first_step[y + 1];
            step = s < step ? s : step;
            const Uint32 c = colours[(first_row + step) & 0xff];
            *(Uint32 *)(column + y * pitch) = step < 512 ? c : sky;
        }
    }
}

void map_tunnel(int phase)
{
    const Uint32 *landscape = (const Uint32 *)big_heightmap->pixels;
    const Uint16 *index = landscape_index[phase];
    for (int y = 0; y < 384; y++, index += 512) {
        Uint32 *row = (Uint32 *)((Uint8 *)buffer->pixels + y * buffer->pitch);
        for (int x = 0; x < 512; x++)
            row[x] = landscape[index[x]];
    }
}

// The shade factor of a text level: 255 up to level 91, falling to 0 at 255.
static inline unsigned shade(unsigned level)
{
    const unsigned f = ((255 - level) * 25) >> 4;
    return f > 255 ? 255 : f;
}

// One row of the text tint for text pixels of 'bytes' bytes, whose level is
// their second byte (a pixel of one byte has level 0). A buffer pixel's
// byte i is bits 8i..8i+7 of its raw value. The new pixel is what
// SDL_MapRGB gives in the working format: r, g and b in the top three
// bytes, and 255 in the low byte, the alpha channel's whole mask.
template <int bytes, int mode>
static void tint_row(Uint8 *px, const Uint8 *words)
{
    for (int x = 0; x < 512; x++, px += 4) {
        const unsigned f = shade(bytes > 1 ? words[x * bytes + 1] : 0);
        const unsigned b0 = px[0], b1 = px[1], b2 = px[2];
        unsigned r, g, b;
        if (mode == 0) {
            r = (b2 * f) >> 8;
            g = (b1 * f) >> 8;
            b = (f * r) >> 8;
        } else if (mode == 1) {
            r = (b1 * f) >> 8;
            g = (b2 * f) >> 8;
            b = (f * r) >> 8;
        } else {
            r = (b0 * f) >> 8;
            g = (b1 * f) >> 8;
            b = (b2 * f) >> 8;
        }
        px[0] = 0xff;
        px[1] = (Uint8)b;
        px[2] = (Uint8)g;
        px[3] = (Uint8)r;
    }
}

template <int bytes, int mode>
static void tint(const SDL_Surface *words)
{
    for (int y = 0; y < 384; y++)
        tint_row<bytes, mode>((Uint8 *)buffer->pixels + y * buffer->pitch,
                              (const Uint8 *)words->pixels + y * words->pitch);
}

template <int bytes>
static void tint(const SDL_Surface *words, int tint_mode)
{
    if (tint_mode == 0)
        tint<bytes, 0>(words);
    else if (tint_mode == 1)
        tint<bytes, 1>(words);
    else
        tint<bytes, 2>(words);
}

void blit_text(SDL_Surface *text_image, int tint_mode)
{
    switch (text_image->format->BytesPerPixel) {
    case 2:
        tint<2>(text_image, tint_mode);
        break;
    case 3:
        tint<3>(text_image, tint_mode);
        break;
    case 4:
        tint<4>(text_image, tint_mode);
        break;
    default:  // one byte, or a width getpixel reads as 0: level 0 throughout
        tint<1>(text_image, tint_mode);
        break;
    }
}

const overlay_window overlay_timeline[17] = {
    {3000, 5999, overlay_text, 0, 0},
    {6000, 9999, overlay_text, 1, 1},
    {10000, 14999, overlay_picture, 0, 0},
    {15000, 19999, overlay_text, 2, 2},
    {20000, 29999, overlay_text, 3, 0},
    {30000, 32999, overlay_picture, 1, 0},
    {33000, 39999, overlay_logo_reveal, 0, 0},
    {40000, 49999, overlay_logo_wipe, 0, 0},
    {50000, 56999, overlay_text, 4, 1},
    {57000, 59999, overlay_picture, 2, 0},
    {60000, 66999, overlay_text, 5, 2},
    {67000, 69999, overlay_picture, 3, 0},
    {70000, 76999, overlay_text, 6, 0},
    {77000, 79999, overlay_picture, 4, 0},
    {80000, 86999, overlay_text, 7, 1},
    {87000, 89999, overlay_picture, 5, 0},
    {90000, 99999, overlay_text, 8, 2},
};

int overlay_at(int32_t t)
{
    for (int i = 0; i < 17; i++) {
        const overlay_window &w = overlay_timeline[i];
        // Unsigned difference: one compare covers both ends, for every t.
        if ((uint32_t)t - (uint32_t)w.start <= (uint32_t)(w.end - w.start))
            return i;
    }
    return -1;
}

void apply_overlays(int t)
{
    const int i = overlay_at(t);
    if (i < 0)
        return;
    const overlay_window &w = overlay_timeline[i];
    switch (w.kind) {
    case overlay_text:
        blit_text(text[w.slot], w.tint_mode);
        break;
    case overlay_picture:
        SDL_UpperBlit(pic[w.slot], NULL, buffer, NULL);
        break;
    case overlay_logo_reveal: {
        int width = (t - 33000) / 10;
        if (width > 512)
            width = 512;
        SDL_Rect src = {0, 0, (Uint16)width, 113};
        SDL_Rect dst = {0, 136, 0, 0};
        SDL_UpperBlit(logo, &src, buffer, &dst);
        break;
    }
    case overlay_logo_wipe: {
        int start = (t - 40000) / 10;
        if (start > 512)
            start = 512;
        SDL_Rect src = {(Sint16)start, 0, 512, 113};
        SDL_Rect dst = {(Sint16)start, 136, 0, 0};
        SDL_UpperBlit(logo, &src, buffer, &dst);
        break;
    }
    }
}

// One frame for clock value t into buffer; 1 once the show is over.
int tunnelbana(int t)
{
    const int phase = (t / 10000) % 2;
    render_landscape(t, phase);
    map_tunnel(phase);
    apply_overlays(t);
    return t >= 110000 ? 1 : 0;
}
