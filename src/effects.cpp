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
//
// The fast loops are written with the compiler's vector extensions, 16 bytes
// at a time, wherever the target has 128-bit integer vectors (SSE2 on
// x86-64, NEON on arm64); every operation that they use is one instruction
// on both. Built with -DQB_PORTABLE=ON, or for any other target, plain
// loops do the same work, bit for bit.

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

#if !defined(QB_PORTABLE) && defined(__GNUC__) && !defined(__clang__) && (defined(__SSE2__) || defined(__ARM_NEON))
#define QB_VECTORS 1
typedef Uint8 u8x16 __attribute__((vector_size(16)));
typedef Uint16 u16x8 __attribute__((vector_size(16)));
typedef int16_t s16x8 __attribute__((vector_size(16)));
typedef Uint32 u32x4 __attribute__((vector_size(16)));

// Unaligned loads and stores, one instruction each.
template <typename V>
static inline V load(const void *p)
{
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
static inline void store(void *p, V v)
{
    memcpy(p, &v, sizeof v);
}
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
// The column's part of the wobble, column_sine_at(x), taken by
// prepare_effects.
static double column_sine[256];
// The text tint's shade factor of every pixel of the image in each text
// slot, taken by prepare_effects; the last plane is for an image handed to
// blit_text, made afresh on each call. The slots are the only key: a freed
// image's address may come back holding another image.
static Uint8 text_shades[10][384][512];

// The raw values of pixels 0 to n - 1 of row y of an image, as getpixel
// reads them, for y and n inside the window: the pixel width is looked up
// once a row rather than once a pixel.
static void read_row(const SDL_Surface *s, int y, int n, Uint32 *out)
{
    const Uint8 *p = (const Uint8 *)s->pixels + y * s->pitch;
    switch (s->format->BytesPerPixel) {
    case 1:
        for (int x = 0; x < n; x++)
            out[x] = p[x];
        break;
    case 2:
        for (int x = 0; x < n; x++, p += 2)
            out[x] = p[0] | (Uint32)p[1] << 8;
        break;
    case 3:
        for (int x = 0; x < n; x++, p += 3)
            out[x] = p[0] | (Uint32)p[1] << 8 | (Uint32)p[2] << 16;
        break;
    case 4:
        for (int x = 0; x < n; x++, p += 4)
            out[x] = p[0] | (Uint32)p[1] << 8 | (Uint32)p[2] << 16 | (Uint32)p[3] << 24;
        break;
    default:
        for (int x = 0; x < n; x++)
            out[x] = 0;
        break;
    }
}

// The shade factor of each pixel of a text image: 255 up to text level 91,
// falling to 0 at 255. The level is the second byte of the pixel; a pixel
// of one byte has level 0.
static void shade_text(const SDL_Surface *words, Uint8 (*shades)[512])
{
    Uint32 row[512];
    for (int y = 0; y < 384; y++) {
        read_row(words, y, 512, row);
        for (int x = 0; x < 512; x++) {
            const Uint32 f = ((255 - ((row[x] >> 8) & 0xff)) * 25) >> 4;
            shades[y][x] = (Uint8)(f > 255 ? 255 : f);
        }
    }
}

// The column's part of the wobble: sin(x * 256/pi) * 10.
double column_sine_at(int x)
{
    return sin(x * 81.48733086305042) * 10;
}

// How far phase 1 moves a column of the landscape sideways at clock t,
// from its column's part.
static inline int wobble_of(double column_part, int t)
{
    return (int)(sin((column_part + t) * 0.001) * 100);
}

int column_wobble(int x, int t)
{
    return wobble_of(column_sine[x & 0xff], t);
}

void prepare_effects()
{
    Uint32 row[512], rows[512];
    for (int y = 0; y < 256; y++) {
        read_row(heightmap, y, 256, row);
        for (int x = 0; x < 256; x++)
            height_columns[x][y] = height_columns[x][y + 256] = height_columns[x][y + 512] = (Uint8)row[x];
    }
    for (int k = 0; k < 5; k++)
        for (int y = 0; y < 256; y++) {
            read_row(texture[k], y, 256, row);
            for (int x = 0; x < 256; x++)
                colour_columns[k][x][y] = row[x];
        }
    for (int phase = 0; phase < 2; phase++)
        for (int y = 0; y < 384; y++) {
            read_row(tunnel_u, y, 512, row);
            read_row(tunnel_v[phase], y, 512, rows);
            for (int x = 0; x < 512; x++)
                landscape_index[phase][y * 512 + x] = (Uint16)((rows[x] & 0xff) << 8 | (row[x] & 0xff));
        }
    for (int x = 0; x < 256; x++)
        column_sine[x] = column_sine_at(x);
    for (int k = 0; k < 9; k++)
        shade_text(text[k], text_shades[k]);
}

// Each column of the landscape walks 512 steps up the height image; step j
// projects its height h to p = j * h / 512 and paints the rows below p that
// no earlier step reached, with the colour of the row that it read. So row
// y gets the colour of the first step whose p exceeds y, and the sky if no
// step's does. The loops find that step for every row at once rather than
// walk with a branch per step that no predictor can guess.

// The projections p[j] = (j * h) >> 9 of the 512 steps of a column, whose
// heights start at heights[0]. Returns the highest.
#ifdef QB_VECTORS
// Sixteen steps at a time in 16-bit lanes: with j = 256 * jh + jl,
// (j * h) >> 9 is (((jl * h) >> 1) + jh * 128 * h) >> 8, and no term of that
// reaches 65536 (at most 32512 + 32640). Steps 0..255 have jh = 0, steps
// 256..511 jh = 1. Every p is below 256, so the signed greatest is the
// greatest.
template <bool upper>
static inline s16x8 project_half(const Uint8 *heights, Uint16 *p, s16x8 highest)
{
    const u8x16 zero = {};
    u16x8 jl_lo = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int j = 0; j < 256; j += 16, jl_lo += 16) {
        const u8x16 h = load<u8x16>(heights + j);
        const u16x8 h_lo = (u16x8)__builtin_shuffle(h, zero, (u8x16){0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23});
        const u16x8 h_hi = (u16x8)__builtin_shuffle(h, zero, (u8x16){8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31});
        const u16x8 jl_hi = jl_lo + 8;
        u16x8 p_lo = (h_lo * jl_lo) >> 1, p_hi = (h_hi * jl_hi) >> 1;
        if (upper) {
            p_lo += h_lo << 7;
            p_hi += h_hi << 7;
        }
        const s16x8 lo = (s16x8)(p_lo >> 8), hi = (s16x8)(p_hi >> 8);
        store(p + j, lo);
        store(p + j + 8, hi);
        highest = highest > lo ? highest : lo;
        highest = highest > hi ? highest : hi;
    }
    return highest;
}

static inline int project(const Uint8 *heights, Uint16 *p)
{
    s16x8 highest = {};
    highest = project_half<false>(heights, p, highest);
    highest = project_half<true>(heights + 256, p + 256, highest);
    int top = 0;
    for (int i = 0; i < 8; i++)
        top = highest[i] > top ? highest[i] : top;
    return top;
}
#else
static inline int project(const Uint8 *heights, Uint16 *p)
{
    int top = 0;
    for (int j = 0; j < 512; j++) {
        p[j] = (Uint16)((j * heights[j]) >> 9);
        top = p[j] > top ? p[j] : top;
    }
    return top;
}
#endif

// colour_row[k] = (first_row + the least of first[k..255]) mod 256: the
// image row read by the earliest step that projects to k or more. first
// holds steps below 512, or 0x7fff for none; where none is left above k,
// colour_row[k] means nothing.
#ifdef QB_VECTORS
// Eight entries at a time, from the top down: the least of each lane and
// the lanes above it in three steps, where lanes shifted in from past the
// end hold 0x7fff (shifts in zeros, then an or: one instruction each), then
// the least of everything above the eight.
static inline void least_from_here_up(const Uint16 *first, int first_row, Uint16 *colour_row)
{
    const s16x8 zero = {}, top1 = {0, 0, 0, 0, 0, 0, 0, 0x7fff}, top2 = {0, 0, 0, 0, 0, 0, 0x7fff, 0x7fff},
                top4 = {0, 0, 0, 0, 0x7fff, 0x7fff, 0x7fff, 0x7fff};
    s16x8 above = zero + 0x7fff;
    for (int k = 248; k >= 0; k -= 8) {
        s16x8 v = load<s16x8>(first + k), w;
        w = __builtin_shuffle(v, zero, (s16x8){1, 2, 3, 4, 5, 6, 7, 8}) | top1;
        v = v < w ? v : w;
        w = __builtin_shuffle(v, zero, (s16x8){2, 3, 4, 5, 6, 7, 8, 8}) | top2;
        v = v < w ? v : w;
        w = __builtin_shuffle(v, zero, (s16x8){4, 5, 6, 7, 8, 8, 8, 8}) | top4;
        v = v < w ? v : w;
        v = v < above ? v : above;
        above = __builtin_shuffle(v, (s16x8){});  // lane 0 in every lane
        // Unsigned: an entry of 0x7fff plus the row wraps, and means nothing.
        store(colour_row + k, ((u16x8)v + (Uint16)first_row) & 0xff);
    }
}
#else
static inline void least_from_here_up(const Uint16 *first, int first_row, Uint16 *colour_row)
{
    Uint16 least = 0x7fff;
    for (int k = 255; k >= 0; k--) {
        least = first[k] < least ? first[k] : least;
        colour_row[k] = (Uint16)((least + first_row) & 0xff);
    }
}
#endif

// Columns x0 to x0 + 15 of big_heightmap from tile[i][y], the colour of
// column x0 + i at row y.
#ifdef QB_VECTORS
// Turned four by four pixels into rows: stored a column at a time, rows
// 1024 bytes apart would fall into a few cache sets and evict one another.
static inline void store_columns(const Uint32 (*tile)[256], int x0)
{
    const int pitch = big_heightmap->pitch;
    for (int y = 0; y < 256; y += 4)
        for (int i = 0; i < 16; i += 4) {
            const u32x4 a = load<u32x4>(&tile[i][y]), b = load<u32x4>(&tile[i + 1][y]);
            const u32x4 c = load<u32x4>(&tile[i + 2][y]), d = load<u32x4>(&tile[i + 3][y]);
            const u32x4 ab_lo = __builtin_shuffle(a, b, (u32x4){0, 4, 1, 5});
            const u32x4 ab_hi = __builtin_shuffle(a, b, (u32x4){2, 6, 3, 7});
            const u32x4 cd_lo = __builtin_shuffle(c, d, (u32x4){0, 4, 1, 5});
            const u32x4 cd_hi = __builtin_shuffle(c, d, (u32x4){2, 6, 3, 7});
            Uint8 *at = (Uint8 *)big_heightmap->pixels + y * pitch + (x0 + i) * 4;
            store(at, __builtin_shuffle(ab_lo, cd_lo, (u32x4){0, 1, 4, 5}));
            store(at + pitch, __builtin_shuffle(ab_lo, cd_lo, (u32x4){2, 3, 6, 7}));
            store(at + 2 * pitch, __builtin_shuffle(ab_hi, cd_hi, (u32x4){0, 1, 4, 5}));
            store(at + 3 * pitch, __builtin_shuffle(ab_hi, cd_hi, (u32x4){2, 3, 6, 7}));
        }
}
#else
static inline void store_columns(const Uint32 (*tile)[256], int x0)
{
    for (int y = 0; y < 256; y++) {
        Uint32 *row = (Uint32 *)((Uint8 *)big_heightmap->pixels + y * big_heightmap->pitch) + x0;
        for (int i = 0; i < 16; i++)
            row[i] = tile[i][y];
    }
}
#endif

// Columns go in groups of sixteen, each stage done for the whole group
// before the next: vector loads of the first steps right after the scalar
// stores that scattered them would wait for those stores to finish.
void render_landscape(int t, int phase)
{
    const int32_t x_scroll = phase == 0 ? 0 : t / 50;
    // -(t / 8) is (-t) / 8 with truncating division, and stays defined for
    // the most negative t.
    const int32_t y_scroll = phase == 0 ? -(t / 8) : -(t / 10);
    const int texture_index = texture_index_at(t);
    const int first_row = y_scroll & 0xff;  // the image row that step 0 reads

    for (int x0 = 0; x0 < 256; x0 += 16) {
        alignas(16) Uint16 first_step[16][256];
        int top[16];
        memset(first_step, 0x7f, sizeof first_step);
        for (int i = 0; i < 16; i++) {
            int wobble = 0;
            if (phase != 0)
                wobble = wobble_of(column_sine[x0 + i], t);
            const int hx = (x0 + i + x_scroll + wobble + 1) & 0xff;
            alignas(16) Uint16 p[512];
            top[i] = project(height_columns[hx] + first_row, p);
            // The first step that projects to each p: going backwards, the
            // earliest step writes last.
            Uint16 *const first = first_step[i];
#pragma GCC unroll 8
            for (int j = 511; j >= 0; j--)
                first[p[j]] = (Uint16)j;
        }
        // The group's colours are gathered column by column, then stored
        // row by row.
        alignas(16) Uint32 tile[16][256];
        for (int i = 0; i < 16; i++) {
            const Uint32 *colours = colour_columns[texture_index][(x0 + i + x_scroll) & 0xff];
            // Row y is painted by the earliest of the steps that project to
            // y + 1 or more, and only rows below the highest p are painted.
            alignas(16) Uint16 colour_row[256];
            least_from_here_up(first_step[i], first_row, colour_row);
#pragma GCC unroll 4
            for (int y = 0; y < top[i]; y++)
                tile[i][y] = colours[colour_row[y + 1]];
            for (int y = top[i]; y < 256; y++)
                tile[i][y] = sky;
        }
        store_columns(tile, x0);
    }
}

// Every pixel's place in the landscape was worked out once, from tunnel_u
// and the distance table, by prepare_effects.
void map_tunnel(int phase)
{
    const Uint32 *landscape = (const Uint32 *)big_heightmap->pixels;
    const Uint16 *index = landscape_index[phase];
    for (int y = 0; y < 384; y++, index += 512) {
        Uint32 *row = (Uint32 *)((Uint8 *)buffer->pixels + y * buffer->pitch);
#pragma GCC unroll 8
        for (int x = 0; x < 512; x++)
            row[x] = landscape[index[x]];
    }
}

// One row of the text tint, from the row's shade factors. The new pixel
// holds r, g and b where SDL_MapRGB of the working format puts them (bits
// 24..31, 16..23, 8..15) and 255, the alpha channel's whole mask, below
// them.
#ifdef QB_VECTORS
// Four pixels at a time as 16-bit lanes, two a pixel: the low lane holds
// bytes 0 and 1, the high lane bytes 2 and 3. Each byte times f fits its
// lane, so one multiply scales two bytes of each of the four pixels.
template <int mode>
static void tint_row(Uint8 *px, const Uint8 *shades)
{
    const u8x16 zero = {};
    for (int x = 0; x < 512; x += 16) {
        const u8x16 f8 = load<u8x16>(shades + x);
        // Each factor widened to 16 bits, then twice over: once per lane.
        const u16x8 f_lo = (u16x8)__builtin_shuffle(f8, zero, (u8x16){0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23});
        const u16x8 f_hi = (u16x8)__builtin_shuffle(f8, zero, (u8x16){8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31});
        const u16x8 fs[4] = {__builtin_shuffle(f_lo, f_lo, (u16x8){0, 8, 1, 9, 2, 10, 3, 11}),
                             __builtin_shuffle(f_lo, f_lo, (u16x8){4, 12, 5, 13, 6, 14, 7, 15}),
                             __builtin_shuffle(f_hi, f_hi, (u16x8){0, 8, 1, 9, 2, 10, 3, 11}),
                             __builtin_shuffle(f_hi, f_hi, (u16x8){4, 12, 5, 13, 6, 14, 7, 15})};
        for (int q = 0; q < 4; q++) {
            Uint8 *at = px + (x + 4 * q) * 4;
            const u16x8 f = fs[q], c = load<u16x8>(at);
            const u32x4 even = (u32x4)(((c & 0xff) * f) >> 8);  // bytes 0 and 2 scaled, in bits 0..7 and 16..23
            const u32x4 odd = (u32x4)(((c >> 8) * f) >> 8);     // bytes 1 and 3 scaled
            const u32x4 b0 = even & 0xff, b1 = odd & 0xff, b2 = even >> 16;
            u32x4 out;
            if (mode == 0)  // r = byte 2, g = byte 1, b = r scaled again
                out = b2 << 24 | b1 << 16 | (u32x4)(((u16x8)even * f) >> 8) >> 16 << 8;
            else if (mode == 1)  // r = byte 1, g = byte 2, b = r scaled again
                out = b1 << 24 | b2 << 16 | ((u32x4)(((u16x8)odd * f) >> 8) & 0xff) << 8;
            else  // r, g, b = bytes 0, 1, 2
                out = b0 << 24 | b1 << 16 | b2 << 8;
            store(at, out | 0xff);
        }
    }
}
#else
template <int mode>
static void tint_row(Uint8 *px, const Uint8 *shades)
{
    for (int x = 0; x < 512; x++, px += 4) {
        Uint32 c;
        memcpy(&c, px, 4);
        const Uint32 f = shades[x];
        const Uint32 b0 = ((c & 0xff) * f) >> 8, b1 = ((c >> 8 & 0xff) * f) >> 8, b2 = ((c >> 16 & 0xff) * f) >> 8;
        Uint32 out;
        if (mode == 0)
            out = b2 << 24 | b1 << 16 | (b2 * f) >> 8 << 8;
        else if (mode == 1)
            out = b1 << 24 | b2 << 16 | (b1 * f) >> 8 << 8;
        else
            out = b0 << 24 | b1 << 16 | b2 << 8;
        out |= 0xff;
        memcpy(px, &out, 4);
    }
}
#endif

template <int mode>
static void tint(const Uint8 (*shades)[512])
{
    for (int y = 0; y < 384; y++)
        tint_row<mode>((Uint8 *)buffer->pixels + y * buffer->pitch, shades[y]);
}

static void tint_by(const Uint8 (*shades)[512], int tint_mode)
{
    if (tint_mode == 0)
        tint<0>(shades);
    else if (tint_mode == 1)
        tint<1>(shades);
    else
        tint<2>(shades);
}

// Nothing tells whether an image handed in is still the one a slot was
// prepared from, so its factors are taken afresh.
void blit_text(SDL_Surface *text_image, int tint_mode)
{
    shade_text(text_image, text_shades[9]);
    tint_by(text_shades[9], tint_mode);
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
    case overlay_text:  // blit_text of the slot's image, with the factors prepared for the slot
        tint_by(text_shades[w.slot], w.tint_mode);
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

// Bit 0 of t / 10000: the same as the remainder for every t >= 0, and 0 or
// 1 for a negative t too, where the remainder would be -1.
int phase_at(int t)
{
    return (t / 10000) & 1;
}

// A clock before 0 reads the first colour map.
int texture_index_at(int t)
{
    const int tens = t / 10000;
    return tens < 0 ? 0 : tens < 4 ? tens : 4;
}

// One frame for clock value t into buffer; 1 once the show is over.
int tunnelbana(int t)
{
    const int phase = phase_at(t);
    render_landscape(t, phase);
    map_tunnel(phase);
    apply_overlays(t);
    return t >= show_end_ms ? 1 : 0;
}
