// The page's blits (web/blend.cpp) against the native SDL 1.2 layer over
// SDL 2, on every value: each source channel with each alpha and each
// destination channel, for every pixel layout that the image loader gives
// (palettes, 2, 3 and 4 bytes a pixel), the destination's alpha bytes
// included; and the rectangles the show blits with.

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "blend.h"

namespace {

struct layout_case {
    const char *name;
    int depth;
    Uint32 r, g, b, a;
};

// The working format of the show's buffer: red in the top byte, alpha in
// the bottom one.
const layout_case buffer_format = {"buffer", 32, 0xff000000, 0x00ff0000, 0x0000ff00, 0x000000ff};
// The screen of the 32-bit mode.
const layout_case screen_format = {"screen", 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0};

SDL_Surface *make(const layout_case &f, int w, int h)
{
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, f.depth, f.r, f.g, f.b, f.a);
    EXPECT_NE(s, nullptr) << f.name;
    return s;
}

// A palette of 256 different colours in no order.
void give_palette(SDL_Surface *s, uint32_t seed)
{
    std::mt19937 random(seed);
    SDL_Color colours[256];
    for (SDL_Color &c : colours)
        c = {(Uint8)random(), (Uint8)random(), (Uint8)random(), 0};
    SDL_SetColors(s, colours, 0, 256);
    ASSERT_EQ(s->format->palette->colors[255].g, colours[255].g);
}

std::vector<uint8_t> palette_of(const SDL_Surface *s)
{
    std::vector<uint8_t> p;
    if (s->format->palette)
        for (int i = 0; i < s->format->palette->ncolors; i++) {
            const SDL_Color &c = s->format->palette->colors[i];
            p.insert(p.end(), {c.r, c.g, c.b, c.unused});
        }
    return p;
}

// The page's view of a native surface, over a copy of its pixels.
surface_view view_of(const SDL_Surface *s, std::vector<uint8_t> &pixels, const std::vector<uint8_t> &palette)
{
    pixels.assign((const uint8_t *)s->pixels, (const uint8_t *)s->pixels + (size_t)s->pitch * s->h);
    const SDL_PixelFormat *f = s->format;
    surface_view v;
    v.pixels = pixels.data();
    v.w = s->w, v.h = s->h, v.pitch = s->pitch;
    v.layout = layout_of(f->BytesPerPixel, f->Rmask, f->Gmask, f->Bmask, f->Amask,
                         palette.empty() ? nullptr : palette.data(), (int)palette.size() / 4);
    v.blends = (s->flags & SDL_SRCALPHA) != 0;
    v.alpha = f->alpha;
    return v;
}

// The raw value of r, g, b, a in a layout, narrowed as SDL narrows.
Uint32 raw_of(const SDL_Surface *s, unsigned r, unsigned g, unsigned b, unsigned a)
{
    const SDL_PixelFormat *f = s->format;
    return (r >> f->Rloss) << f->Rshift | (g >> f->Gloss) << f->Gshift | (b >> f->Bloss) << f->Bshift |
           ((a >> f->Aloss) << f->Ashift & f->Amask);
}

void put(SDL_Surface *s, int x, int y, Uint32 v)
{
    memcpy((Uint8 *)s->pixels + y * s->pitch + x * s->format->BytesPerPixel, &v, s->format->BytesPerPixel);
}

// Blits natively and on the copies, then holds every byte of the
// destination and the rectangle handed back to each other.
void expect_same_blit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect, const char *what)
{
    std::vector<uint8_t> src_pixels, dst_pixels;
    const std::vector<uint8_t> src_palette = palette_of(src), dst_palette = palette_of(dst);
    const surface_view from = view_of(src, src_pixels, src_palette);
    surface_view to = view_of(dst, dst_pixels, dst_palette);
    blit_rect sr = {}, dr = {};
    if (srcrect)
        sr = {srcrect->x, srcrect->y, srcrect->w, srcrect->h};
    if (dstrect)
        dr = {dstrect->x, dstrect->y, dstrect->w, dstrect->h};

    const int native_result = SDL_UpperBlit(src, srcrect, dst, dstrect);
    const int page_result = blit_surface(from, srcrect ? &sr : nullptr, to, dstrect ? &dr : nullptr);
    ASSERT_EQ(page_result, native_result) << what << ": " << SDL_GetError();
    if (native_result < 0)
        return;
    EXPECT_TRUE(blit_known(from, to.layout)) << what << " is proven here, so the packer must take it";

    const uint8_t *native = (const uint8_t *)dst->pixels;
    const size_t n = (size_t)dst->pitch * dst->h;
    if (memcmp(native, dst_pixels.data(), n) != 0) {
        size_t i = 0;
        while (native[i] == dst_pixels[i])
            i++;
        const int bpp = dst->format->BytesPerPixel;
        FAIL() << what << ": first differing byte at row " << i / dst->pitch << ", column "
               << (i % dst->pitch) / bpp << ", byte " << (i % dst->pitch) % bpp << ": SDL " << (int)native[i]
               << ", page " << (int)dst_pixels[i];
    }
    if (dstrect) {
        EXPECT_EQ(dr.x, dstrect->x) << what;
        EXPECT_EQ(dr.y, dstrect->y) << what;
        EXPECT_EQ(dr.w, dstrect->w) << what;
        EXPECT_EQ(dr.h, dstrect->h) << what;
    }
}

// The source's channels: r = s, g = 255 - s, b = s ^ 0xa5, so that each
// channel meets every pair of source and destination values and a channel
// read from the wrong place shows.
unsigned green_of(unsigned s) { return 255 - s; }
unsigned blue_of(unsigned s) { return s ^ 0xa5; }

// Destination rows: d on every channel, likewise spread, and an alpha byte
// from a fixed random sequence, which a blending blit must keep.
void fill_destination(SDL_Surface *dst, uint32_t seed)
{
    std::mt19937 random(seed);
    for (int y = 0; y < dst->h; y++)
        for (int x = 0; x < dst->w; x++) {
            const unsigned d = x & 0xff;
            put(dst, x, y, raw_of(dst, blue_of(d), d, green_of(d), random() & 0xff));
        }
}

const layout_case surface_alpha_sources[] = {
    {"RGB, 3 bytes as loaded (red first)", 24, 0x000000ff, 0x0000ff00, 0x00ff0000, 0},
    {"RGB, 3 bytes, blue first", 24, 0x00ff0000, 0x0000ff00, 0x000000ff, 0},
    {"RGB 5-6-5, 2 bytes", 16, 0xf800, 0x07e0, 0x001f, 0},
    {"RGB 5-5-5, 2 bytes", 16, 0x7c00, 0x03e0, 0x001f, 0},
    {"xRGB, 4 bytes", 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0},
    {"xBGR, 4 bytes", 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0},
    {"palette, 1 byte", 8, 0, 0, 0, 0},
};

// A picture at its own alpha, every alpha: rows are source values, columns
// destination values.
TEST(WebBlend, SurfaceAlphaOnEveryValue)
{
    for (const layout_case &f : surface_alpha_sources) {
        SDL_Surface *src = make(f, 256, 256);
        SDL_Surface *dst = make(buffer_format, 256, 256);
        if (f.depth == 8)
            give_palette(src, 7);
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                const unsigned s = (unsigned)y;
                put(src, x, y, f.depth == 8 ? s : raw_of(src, s, green_of(s), blue_of(s), 0));
            }
        for (int alpha = 0; alpha < 256; alpha++) {
            fill_destination(dst, (uint32_t)alpha);
            ASSERT_EQ(SDL_SetAlpha(src, SDL_SRCALPHA | SDL_RLEACCEL, (Uint8)alpha), 0);
            std::string what = std::string(f.name) + " at alpha " + std::to_string(alpha);
            expect_same_blit(src, nullptr, dst, nullptr, what.c_str());
            if (HasFailure())
                break;
        }
        SDL_FreeSurface(src);
        SDL_FreeSurface(dst);
    }
}

const layout_case pixel_alpha_sources[] = {
    {"RGBA, 4 bytes as loaded (red first)", 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000},
    {"ARGB, 4 bytes", 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000},
    {"RGBA, 2 bytes 4-4-4-4", 16, 0x0f00, 0x00f0, 0x000f, 0xf000},
    {"the buffer's own layout", 32, 0xff000000, 0x00ff0000, 0x0000ff00, 0x000000ff},
};

// Every source value x alpha x destination value in one blit: 4096 x 4096
// pixels, a source value and an alpha per row pair, a destination value per
// column.
void pixel_alpha_on_every_value(const layout_case &f, const layout_case &onto)
{
    SDL_Surface *src = make(f, 4096, 4096);
    SDL_Surface *dst = make(onto, 4096, 4096);
    for (int y = 0; y < 4096; y++)
        for (int x = 0; x < 4096; x++) {
            const unsigned k = (unsigned)(y * 16 + x / 256), s = k & 0xff, a = k >> 8;
            put(src, x, y, raw_of(src, s, green_of(s), blue_of(s), a));
        }
    fill_destination(dst, 11);
    const std::string what = std::string(f.name) + " onto the " + onto.name;
    expect_same_blit(src, nullptr, dst, nullptr, what.c_str());
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
}

// These blends copy the rounding of x86-64's SDL on purpose, so that the
// page shows x86-64's show wherever it runs; SDL on other machines rounds
// some of them otherwise (arm64's does), so only x86-64's SDL proves them.
TEST(WebBlend, PixelAlphaOnEveryValue)
{
#ifndef __x86_64__
    GTEST_SKIP() << "the page's blends by per-pixel alpha copy x86-64's SDL, which rounds some of them otherwise "
                    "than this machine's SDL; they are proven against x86-64's SDL only";
#endif
    for (const layout_case &f : pixel_alpha_sources)
        pixel_alpha_on_every_value(f, buffer_format);
}

// The presentation: the buffer by its alpha byte onto the screen.
TEST(WebBlend, PresentationOnEveryValue)
{
    pixel_alpha_on_every_value(buffer_format, screen_format);
}

// Surfaces without blending are converted as they are copied.
TEST(WebBlend, CopiesOnEveryValue)
{
    const layout_case copied[] = {
        {"RGB, 3 bytes as loaded", 24, 0x000000ff, 0x0000ff00, 0x00ff0000, 0},
        {"palette, 1 byte", 8, 0, 0, 0, 0},
    };
    for (const layout_case &f : copied) {
        SDL_Surface *src = make(f, 256, 256);
        SDL_Surface *dst = make(buffer_format, 256, 256);
        if (f.depth == 8)
            give_palette(src, 3);
        ASSERT_EQ(SDL_SetAlpha(src, 0, 255), 0);
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                const unsigned s = (unsigned)(y ^ x);
                put(src, x, y, f.depth == 8 ? s : raw_of(src, s, green_of(s), blue_of(s), 0));
            }
        fill_destination(dst, 5);
        expect_same_blit(src, nullptr, dst, nullptr, f.name);
        SDL_FreeSurface(src);
        SDL_FreeSurface(dst);
    }
}

// The rectangles of the show's overlays and their edges: the logo revealed
// from the left and wiped from the left at (0, 136) and (start, 136),
// pictures of other sizes, positions outside the surface. The alpha bytes
// that the layer puts back follow the rectangle finally covered.
TEST(WebBlend, RectanglesAsTheShowBlits)
{
    struct rect_case {
        const char *name;
        int src_w, src_h;
        bool whole_src;
        SDL_Rect src, dst;
        bool whole_dst;
    };
    const rect_case cases[] = {
        {"reveal, nothing yet", 512, 113, false, {0, 0, 0, 113}, {0, 136, 0, 0}, false},
        {"reveal, one column", 512, 113, false, {0, 0, 1, 113}, {0, 136, 0, 0}, false},
        {"reveal, part", 512, 113, false, {0, 0, 237, 113}, {0, 136, 0, 0}, false},
        {"reveal, all", 512, 113, false, {0, 0, 512, 113}, {0, 136, 0, 0}, false},
        {"wipe, from 0", 512, 113, false, {0, 0, 512, 113}, {0, 136, 0, 0}, false},
        {"wipe, from 300", 512, 113, false, {300, 0, 512, 113}, {300, 136, 0, 0}, false},
        {"wipe, at the end", 512, 113, false, {512, 0, 512, 113}, {512, 136, 0, 0}, false},
        {"a narrower logo", 400, 100, false, {0, 0, 512, 113}, {0, 136, 0, 0}, false},
        {"picture, smaller", 300, 200, true, {}, {}, true},
        {"picture, larger", 700, 500, true, {}, {}, true},
        {"off the left and top", 512, 113, false, {0, 0, 512, 113}, {-37, -20, 0, 0}, false},
        {"from outside the source", 512, 113, false, {-10, -5, 100, 50}, {20, 30, 0, 0}, false},
        {"past the bottom right", 512, 113, false, {0, 0, 512, 113}, {450, 350, 0, 0}, false},
    };
    for (const rect_case &c : cases)
        for (int kind = 0; kind < 2; kind++) {
            // A logo with its own alpha, then a picture at 128.
            const layout_case &f = kind == 0 ? pixel_alpha_sources[0] : surface_alpha_sources[0];
            SDL_Surface *src = make(f, c.src_w, c.src_h);
            SDL_Surface *dst = make(buffer_format, 512, 384);
            std::mt19937 random(kind * 100 + c.src_w);
            for (int y = 0; y < c.src_h; y++)
                for (int x = 0; x < c.src_w; x++)
                    put(src, x, y, random());
            if (kind == 1) {
                ASSERT_EQ(SDL_SetAlpha(src, SDL_SRCALPHA | SDL_RLEACCEL, 128), 0);
            }
            fill_destination(dst, 9);
            SDL_Rect sr = c.src, dr = c.dst;
            const std::string what = std::string(c.name) + (kind == 0 ? ", own alpha" : ", alpha 128");
            expect_same_blit(src, c.whole_src ? nullptr : &sr, dst, c.whole_dst ? nullptr : &dr, what.c_str());
            SDL_FreeSurface(src);
            SDL_FreeSurface(dst);
        }
}

// Blits that these tests do not hold to SDL on every value, and that SDL
// does otherwise, are refused by the packer: copies from two bytes (SDL
// widens through tables of its own there), and a picture at its alpha whose
// four bytes have the destination's colour fields (SDL's MMX routine).
TEST(WebBlend, UnprovenBlitsAreKnownAsSuch)
{
    const pixel_layout onto = layout_of(4, buffer_format.r, buffer_format.g, buffer_format.b, buffer_format.a, nullptr, 0);
    struct unknown_case {
        const char *name;
        layout_case f;
        bool blends;
        unsigned alpha;
    };
    const unknown_case cases[] = {
        {"copy from 5-6-5", {"", 16, 0xf800, 0x07e0, 0x001f, 0}, false, 255},
        {"copy from xRGB", {"", 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0}, false, 255},
        {"at alpha 128 in the buffer's colour fields", {"", 32, 0xff000000, 0x00ff0000, 0x0000ff00, 0}, true, 128},
    };
    for (const unknown_case &c : cases) {
        surface_view v = {};
        v.layout = layout_of(c.f.depth / 8, c.f.r, c.f.g, c.f.b, c.f.a, nullptr, 0);
        v.blends = c.blends;
        v.alpha = c.alpha;
        EXPECT_FALSE(blit_known(v, onto)) << c.name;
    }
}

// The page's screen is laid out as the native 32-bit mode's.
TEST(WebBlend, ScreenLayoutIsTheNativeOne)
{
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Surface *screen = SDL_SetVideoMode(640, 480, 32, SDL_FULLSCREEN | SDL_ANYFORMAT);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    EXPECT_EQ(screen->format->BytesPerPixel, 4);
    EXPECT_EQ(screen->format->Rmask, screen_format.r);
    EXPECT_EQ(screen->format->Gmask, screen_format.g);
    EXPECT_EQ(screen->format->Bmask, screen_format.b);
    EXPECT_EQ(screen->format->Amask, screen_format.a);
    EXPECT_EQ(screen->pitch, 640 * 4);
    // No SDL_Quit: the SDL 1.2 layer leaves a few blocks of its video mode
    // behind after it, which the leak checker of a sanitizer build reports;
    // held by SDL until the process ends, they are not leaks.
}

}  // namespace
