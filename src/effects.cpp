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

#include <emmintrin.h>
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
        column_sine[x] = sin(x * 81.48733086305042) * 10;
    for (int k = 0; k < 9; k++)
        shade_text(text[k], text_shades[k]);
}

// Each column of the landscape walks 512 steps up the height image; step j
// projects its height h to p = j * h / 512 and paints the rows below p that
// no earlier step reached, with the colour of the row that it read. So row
// y gets the colour of the first step whose p exceeds y, and the sky if no
// step's does. The loops find that step for every row at once rather than
// walk with a branch per step that no predictor can guess.

// The projections of the 512 steps of a column, 16 at a time:
// (j * h) >> 9 is (j * 128 * h) >> 16, and j * 128 fits 16 bits. Returns
// the highest.
static inline int project(const Uint8 *heights, Uint8 *p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i sixteen_steps = _mm_set1_epi16(16 * 128);
    __m128i lo = _mm_setr_epi16(0, 128, 256, 384, 512, 640, 768, 896);
    __m128i hi = _mm_add_epi16(lo, _mm_set1_epi16(8 * 128));
    __m128i highest = zero;
    for (int j = 0; j < 512; j += 16) {
        const __m128i h = _mm_loadu_si128((const __m128i *)(heights + j));
        const __m128i p_lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(h, zero), lo);
        const __m128i p_hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(h, zero), hi);
        const __m128i p16 = _mm_packus_epi16(p_lo, p_hi);
        _mm_storeu_si128((__m128i *)(p + j), p16);
        highest = _mm_max_epu8(highest, p16);
        lo = _mm_add_epi16(lo, sixteen_steps);
        hi = _mm_add_epi16(hi, sixteen_steps);
    }
    alignas(16) Uint8 lanes[16];
    _mm_store_si128((__m128i *)lanes, highest);
    int top = 0;
    for (Uint8 l : lanes)
        top = l > top ? l : top;
    return top;
}

// colour_row[k] = (first_row + the least of first[k..255]) mod 256: the
// image row read by the earliest step that projects to k or more. first
// holds steps below 512, or 0x7fff for none; where none is left above k,
// colour_row[k] means nothing. Eight entries at a time, from the top down.
static inline void least_from_here_up(const Uint16 *first, int first_row, Uint16 *colour_row)
{
    const __m128i none = _mm_set1_epi16(0x7fff);
    const __m128i top1 = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0x7fff);
    const __m128i top2 = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0x7fff, 0x7fff);
    const __m128i top4 = _mm_setr_epi16(0, 0, 0, 0, 0x7fff, 0x7fff, 0x7fff, 0x7fff);
    const __m128i row = _mm_set1_epi16((short)first_row), low_byte = _mm_set1_epi16(0xff);
    __m128i above = none;
    for (int k = 248; k >= 0; k -= 8) {
        __m128i v = _mm_load_si128((const __m128i *)(first + k));
        v = _mm_min_epi16(v, _mm_or_si128(_mm_srli_si128(v, 2), top1));
        v = _mm_min_epi16(v, _mm_or_si128(_mm_srli_si128(v, 4), top2));
        v = _mm_min_epi16(v, _mm_or_si128(_mm_srli_si128(v, 8), top4));
        v = _mm_min_epi16(v, above);
        above = _mm_shufflelo_epi16(v, 0);
        above = _mm_unpacklo_epi64(above, above);
        _mm_store_si128((__m128i *)(colour_row + k), _mm_and_si128(_mm_add_epi16(v, row), low_byte));
    }
}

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
    const int pitch = big_heightmap->pitch;

    for (int x0 = 0; x0 < 256; x0 += 16) {
        alignas(16) Uint16 first_step[16][256];
        int top[16];
        memset(first_step, 0x7f, sizeof first_step);
        for (int i = 0; i < 16; i++) {
            int wobble = 0;
            if (phase != 0)
                wobble = (int)(sin((column_sine[x0 + i] + t) * 0.001) * 100);
            const int hx = (x0 + i + x_scroll + wobble + 1) & 0xff;
            alignas(16) Uint8 p[512];
            top[i] = project(height_columns[hx] + first_row, p);
            // The first step that projects to each p: going backwards, the
            // earliest step writes last.
            Uint16 *const first = first_step[i];
#pragma GCC unroll 8
            for (int j = 511; j >= 0; j--)
                first[p[j]] = (Uint16)j;
        }
        // The group's colours are gathered column by column, then turned
        // four by four pixels into big_heightmap's rows: stored a column at
        // a time, rows 1024 bytes apart would fall into a few cache sets
        // and evict one another.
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
        for (int y = 0; y < 256; y += 4)
            for (int i = 0; i < 16; i += 4) {
                const __m128i a = _mm_load_si128((const __m128i *)&tile[i][y]);
                const __m128i b = _mm_load_si128((const __m128i *)&tile[i + 1][y]);
                const __m128i c = _mm_load_si128((const __m128i *)&tile[i + 2][y]);
                const __m128i d = _mm_load_si128((const __m128i *)&tile[i + 3][y]);
                const __m128i ab_lo = _mm_unpacklo_epi32(a, b), ab_hi = _mm_unpackhi_epi32(a, b);
                const __m128i cd_lo = _mm_unpacklo_epi32(c, d), cd_hi = _mm_unpackhi_epi32(c, d);
                Uint8 *at = (Uint8 *)big_heightmap->pixels + y * pitch + (x0 + i) * 4;
                _mm_storeu_si128((__m128i *)at, _mm_unpacklo_epi64(ab_lo, cd_lo));
                _mm_storeu_si128((__m128i *)(at + pitch), _mm_unpackhi_epi64(ab_lo, cd_lo));
                _mm_storeu_si128((__m128i *)(at + 2 * pitch), _mm_unpacklo_epi64(ab_hi, cd_hi));
                _mm_storeu_si128((__m128i *)(at + 3 * pitch), _mm_unpackhi_epi64(ab_hi, cd_hi));
            }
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

// Two pixels as 16-bit lanes, 256 times each byte (byte i of a pixel is
// bits 8i..8i+7 of its raw value), with each pixel's shade factor f in its
// four lanes: each byte times f, moved to where SDL_MapRGB of the working
// format puts the mode's r, g and b (lanes 3, 2, 1). In modes 0 and 1, b
// is r scaled again, so 'again' holds f for lane 1 and 256 for lanes 2 and
// 3, whose values stay as they are.
template <int mode>
static inline __m128i tint2(__m128i bytes_256, __m128i f, __m128i again)
{
    const __m128i scaled = _mm_mulhi_epu16(bytes_256, f);  // (byte * f) >> 8
    if (mode == 2)  // r, g, b = bytes 0, 1, 2 scaled
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(scaled, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
    // r, g = bytes 2, 1 (mode 0) or 1, 2 (mode 1) scaled
    const int order = mode == 0 ? _MM_SHUFFLE(2, 1, 2, 2) : _MM_SHUFFLE(1, 2, 1, 1);
    const __m128i moved = _mm_shufflehi_epi16(_mm_shufflelo_epi16(scaled, order), order);
    return _mm_srli_epi16(_mm_mullo_epi16(moved, again), 8);
}

// One row of the text tint, eight pixels at a time, from the row's shade
// factors. The low byte of every pixel becomes 255, the alpha channel's
// whole mask.
template <int mode>
static void tint_row(Uint8 *px, const Uint8 *shades)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(0xff);
    const __m128i unchanged = _mm_set1_epi32(256 | 256 << 16);
    for (int x = 0; x < 512; x += 8, px += 32) {
        const __m128i f = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(shades + x)), zero);
        const __m128i f0123 = _mm_unpacklo_epi16(f, f), f4567 = _mm_unpackhi_epi16(f, f);
        const __m128i f_0123 = _mm_unpacklo_epi16(zero, f), f_4567 = _mm_unpackhi_epi16(zero, f);
        const __m128i a = _mm_loadu_si128((const __m128i *)px);
        const __m128i b = _mm_loadu_si128((const __m128i *)(px + 16));
        const __m128i a01 = tint2<mode>(_mm_unpacklo_epi8(zero, a), _mm_unpacklo_epi32(f0123, f0123),
                                        _mm_unpacklo_epi32(f_0123, unchanged));
        const __m128i a23 = tint2<mode>(_mm_unpackhi_epi8(zero, a), _mm_unpackhi_epi32(f0123, f0123),
                                        _mm_unpackhi_epi32(f_0123, unchanged));
        const __m128i b45 = tint2<mode>(_mm_unpacklo_epi8(zero, b), _mm_unpacklo_epi32(f4567, f4567),
                                        _mm_unpacklo_epi32(f_4567, unchanged));
        const __m128i b67 = tint2<mode>(_mm_unpackhi_epi8(zero, b), _mm_unpackhi_epi32(f4567, f4567),
                                        _mm_unpackhi_epi32(f_4567, unchanged));
        _mm_storeu_si128((__m128i *)px, _mm_or_si128(_mm_packus_epi16(a01, a23), alpha));
        _mm_storeu_si128((__m128i *)(px + 16), _mm_or_si128(_mm_packus_epi16(b45, b67), alpha));
    }
}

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
    return t >= 110000 ? 1 : 0;
}
