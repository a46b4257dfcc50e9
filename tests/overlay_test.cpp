// Overlays: the text tint and the overlay timeline with the logo.

#include <gtest/gtest.h>

#include <limits.h>

#include "fixtures.h"
#include "globals.h"
#include "pixel.h"

namespace {

class Overlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_video();
        install_plain_images();
    }
};

// The working format's opaque pixel of these colour bytes.
Uint32 opaque(Uint32 r, Uint32 g, Uint32 b)
{
    return r << 24 | g << 16 | b << 8 | 0xff;
}

struct tint_case {
    const char *what;
    Uint32 old_pixel;  // raw value in buffer
    Uint32 level;      // the text pixel's second byte
    int mode;
    Uint32 r, g, b;
};

// Each case on a pixel of its own in one pass of the compositor.
TEST_F(Overlay, TintModesAndShade)
{
    const Uint32 sample = 0x00223344;  // B2 34, B1 51, B0 68
    const tint_case cases[] = {
        {"mode 0, f 255", sample, 0, 0, 33, 50, 32},
        {"mode 1, f 255", sample, 91, 1, 50, 33, 49},
        {"mode 2, f 255", sample, 40, 2, 67, 50, 33},
        {"mode 0, f 198", sample, 128, 0, 26, 39, 20},
        {"mode 1, f 198", sample, 128, 1, 39, 26, 30},
        {"mode 2, f 198", sample, 128, 2, 52, 39, 26},
        {"white, mode 0, f 255", 0x00ffffff, 0, 0, 254, 254, 253},
        {"white, mode 2, f 255", 0x00ffffff, 0, 2, 254, 254, 254},
        {"white, mode 2, f 254", 0x00ffffff, 92, 2, 253, 253, 253},
        {"a byte of 1 scales to 0", 0x00010101, 0, 2, 0, 0, 0},
        {"level 255 blackens, mode 0", 0xffffffff, 255, 0, 0, 0, 0},
        {"level 255 blackens, mode 1", 0xffffffff, 255, 1, 0, 0, 0},
        {"level 255 blackens, mode 2", 0xffffffff, 255, 2, 0, 0, 0},
        {"top byte takes no part", 0xff223344, 0, 0, 33, 50, 32},
        {"top byte takes no part, mode 2", 0x7f223344, 128, 2, 52, 39, 26},
        {"mode 5 acts as 2", sample, 0, 5, 67, 50, 33},
        {"mode -1 acts as 2", sample, 128, -1, 52, 39, 26},
        {"mode INT_MIN acts as 2", sample, 128, INT_MIN, 52, 39, 26},
    };
    for (int mode_pass = 0; mode_pass < 2; mode_pass++) {
        // Text images of 3 and 4 bytes: the level is the second byte either
        // way; the other bytes are noise.
        SDL_Surface *words = make_image(512, 384, mode_pass == 0 ? 3 : 4);
        int i = 0;
        for (const tint_case &c : cases)
            putpixel(words, i++, 0, 0xA5C300E7u | c.level << 8);
        i = 0;
        for (const tint_case &c : cases) {
            // One call per case, since the mode is per call; the pixels of
            // the other cases are recomputed and not looked at.
            putpixel(buffer, i, 0, c.old_pixel);
            blit_text(words, c.mode);
            EXPECT_EQ(getpixel(buffer, i, 0), opaque(c.r, c.g, c.b))
                << c.what << " (" << (mode_pass == 0 ? 3 : 4) << "-byte text)";
            i++;
        }
    }
}

TEST_F(Overlay, ShadeFactorOverTheLevel)
{
    // A white pixel in mode 2 shows f * 255 / 256 in each channel.
    SDL_Surface *words = make_image(512, 384, 3);
    fill(words, [](int x, int) { return (Uint32)(x & 255) << 8 | 0xff00ffu; });
    fill(buffer, [](int, int) { return 0x00ffffffu; });
    blit_text(words, 2);
    const struct {
        Uint32 level, f;
    } cases[] = {{0, 255}, {91, 255}, {92, 254}, {128, 198}, {200, 85}, {254, 1}, {255, 0}};
    for (auto c : cases) {
        const Uint32 v = c.f * 255 >> 8;
        EXPECT_EQ(getpixel(buffer, (int)c.level, 5), opaque(v, v, v)) << "level " << c.level;
    }
}

TEST_F(Overlay, OneByteTextOnlyRecolours)
{
    SDL_Surface *words = make_image(512, 384, 1);
    fill(words, [](int x, int y) { return (Uint32)(x * 31 + y) & 255; });
    fill(buffer, [](int x, int y) { return (Uint32)(x * 0x01030507u + y); });
    std::vector<Uint32> before;
    for (int y = 0; y < 384; y++)
        for (int x = 0; x < 512; x++)
            before.push_back(getpixel(buffer, x, y));
    blit_text(words, 1);
    for (int y = 0; y < 384; y++)
        for (int x = 0; x < 512; x++) {
            const Uint32 c = before[y * 512 + x];
            const Uint32 r = ((c >> 8) & 255) * 255 >> 8, g = ((c >> 16) & 255) * 255 >> 8;
            ASSERT_EQ(getpixel(buffer, x, y), opaque(r, g, r * 255 >> 8)) << x << "," << y;
        }
}

// The factors of a text slot are taken when the effects are prepared, and
// those of an image handed to blit_text afresh on each call: an image's
// address says nothing, since a freed image's address may come back
// holding another one. Here the same surface is written over in place,
// which is what such a reuse looks like to the compositor.
TEST_F(Overlay, ShadeFactorsBySlotNeverByAddress)
{
    SDL_Surface *words = make_image(512, 384, 3);  // level 0 everywhere: f = 255
    text[3] = words;
    prepare_effects();
    fill(words, [](int, int) { return 0xff00u; });  // now level 255: black
    const Uint32 white = 0x00ffffffu, black = opaque(0, 0, 0), kept = opaque(254, 254, 253);

    fill(buffer, [&](int, int) { return white; });
    blit_text(words, 0);
    EXPECT_EQ(getpixel(buffer, 100, 100), black) << "blit_text used factors of the image once at this address";

    // The timeline tints with text[3]'s factors as prepared, until the
    // effects are prepared again for the slot's new content.
    fill(buffer, [&](int, int) { return white; });
    apply_overlays(20000);
    EXPECT_EQ(getpixel(buffer, 100, 100), kept);
    prepare_effects();
    fill(buffer, [&](int, int) { return white; });
    apply_overlays(20000);
    EXPECT_EQ(getpixel(buffer, 100, 100), black);
}

struct window_case {
    int32_t t;
    int kind;  // overlay_kind, or -1 for none
    int slot, mode;
};

TEST_F(Overlay, TimelineWindows)
{
    const int none = -1, text_ = overlay_text, picture = overlay_picture;
    const int reveal = overlay_logo_reveal, wipe = overlay_logo_wipe;
    const window_case cases[] = {
        {INT_MIN, none, 0, 0}, {-1, none, 0, 0}, {0, none, 0, 0}, {2999, none, 0, 0},
        {3000, text_, 0, 0}, {5999, text_, 0, 0}, {6000, text_, 1, 1}, {9999, text_, 1, 1},
        {10000, picture, 0, 0}, {14999, picture, 0, 0}, {15000, text_, 2, 2}, {19999, text_, 2, 2},
        {20000, text_, 3, 0}, {29999, text_, 3, 0}, {30000, picture, 1, 0}, {32999, picture, 1, 0},
        {33000, reveal, 0, 0}, {39999, reveal, 0, 0}, {40000, wipe, 0, 0}, {49999, wipe, 0, 0},
        {50000, text_, 4, 1}, {56999, text_, 4, 1}, {57000, picture, 2, 0}, {59999, picture, 2, 0},
        {60000, text_, 5, 2}, {66999, text_, 5, 2}, {67000, picture, 3, 0}, {69999, picture, 3, 0},
        {70000, text_, 6, 0}, {76999, text_, 6, 0}, {77000, picture, 4, 0}, {79999, picture, 4, 0},
        {80000, text_, 7, 1}, {86999, text_, 7, 1}, {87000, picture, 5, 0}, {89999, picture, 5, 0},
        {90000, text_, 8, 2}, {99999, text_, 8, 2}, {100000, none, 0, 0}, {110000, none, 0, 0},
        {INT_MAX, none, 0, 0},
    };
    for (const window_case &c : cases) {
        const int i = overlay_at(c.t);
        if (c.kind == none) {
            EXPECT_EQ(i, -1) << c.t;
            continue;
        }
        ASSERT_GE(i, 0) << c.t;
        const overlay_window &w = overlay_timeline[i];
        EXPECT_EQ((int)w.kind, c.kind) << c.t;
        EXPECT_EQ(w.slot, c.slot) << c.t;
        if (c.kind == text_) {
            EXPECT_EQ(w.tint_mode, c.mode) << c.t;
        }
    }
}

// A logo of opaque columns that each say their own number; which columns of
// the band change tells what the reveal or the wipe drew. The blit keeps the
// frame's own alpha byte.
TEST_F(Overlay, LogoRevealAndWipe)
{
    logo = SDL_CreateRGBSurface(SDL_SWSURFACE, 512, 113, 32, 0xff000000, 0x00ff0000, 0x0000ff00, 0x000000ff);
    for (int y = 0; y < 113; y++)
        for (int x = 0; x < 512; x++)
            putpixel(logo, x, y, (Uint32)(x + 1) << 8 | 0xff);
    const struct {
        int t;
        int first, last;  // columns drawn; first > last: none
    } cases[] = {
        {33000, 1, 0}, {33009, 1, 0}, {33010, 0, 0}, {33033, 0, 2}, {38110, 0, 510},
        {38115, 0, 510}, {38120, 0, 511}, {39999, 0, 511},
        {40000, 0, 511}, {40009, 0, 511}, {40010, 1, 511}, {45110, 511, 511},
        {45120, 1, 0}, {49999, 1, 0},
    };
    for (auto c : cases) {
        fill(buffer, [](int, int) { return 0xffu; });
        apply_overlays(c.t);
        for (int y = 0; y < 384; y++)
            for (int x = 0; x < 512; x++) {
                const bool drawn = y >= 136 && y <= 248 && x >= c.first && x <= c.last;
                const Uint32 v = getpixel(buffer, x, y);
                if (drawn) {
                    ASSERT_EQ(v, (Uint32)(x + 1) << 8 | 0xff) << "t " << c.t << " at " << x << "," << y;
                } else {
                    ASSERT_EQ(v, 0xffu) << "t " << c.t << " at " << x << "," << y;
                }
            }
    }
}

// A picture blends at half strength over the frame by the library's rules.
TEST_F(Overlay, PictureBlendsAtHalfAlpha)
{
    pic[0] = SDL_CreateRGBSurface(SDL_SWSURFACE, 600, 400, 24, 0xff0000, 0x00ff00, 0x0000ff, 0);
    SDL_FillRect(pic[0], NULL, SDL_MapRGB(pic[0]->format, 200, 100, 0));
    SDL_SetAlpha(pic[0], SDL_SRCALPHA | SDL_RLEACCEL, 128);
    fill(buffer, [](int, int) { return opaque(0, 0, 200); });
    apply_overlays(12000);
    for (int at : {0, 511 + 383 * 512}) {
        Uint8 r, g, b, a;
        SDL_GetRGBA(getpixel(buffer, at % 512, at / 512), buffer->format, &r, &g, &b, &a);
        EXPECT_NEAR(r, 100, 2);
        EXPECT_NEAR(g, 50, 2);
        EXPECT_NEAR(b, 100, 2);
    }
}

}  // namespace
