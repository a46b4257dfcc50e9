// The show's effects against the plain way of writing them
// (literal_effects.cpp): the same bits in buffer and big_heightmap, frame by
// frame, on the show's own assets and on images of every pixel width.

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "globals.h"
#include "literal_effects.h"
#include "pixel.h"

namespace {

// The raw values of the top-left w x h pixels of s, into v.
void read_pixels(SDL_Surface *s, int w, int h, std::vector<Uint32> &v)
{
    v.resize((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            v[(size_t)y * w + x] = getpixel(s, x, y);
}

std::vector<Uint32> pixels_of(SDL_Surface *s, int w, int h)
{
    std::vector<Uint32> v;
    read_pixels(s, w, h, v);
    return v;
}

// First differing pixel of a w-wide picture, as "x,y: got, wanted".
std::string first_difference(const std::vector<Uint32> &got, const std::vector<Uint32> &wanted, int w)
{
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != wanted[i]) {
            char line[80];
            snprintf(line, sizeof line, "%d,%d: %08x, wanted %08x", (int)(i % w), (int)(i / w), got[i], wanted[i]);
            return line;
        }
    return "";
}

// Composes the frame for t both ways and compares everything it leaves.
void expect_same_frame(int t)
{
    static std::vector<Uint32> wanted, wanted_landscape, got, got_landscape;
    const int wanted_end = literal_tunnelbana(t);
    read_pixels(buffer, 512, 384, wanted);
    read_pixels(big_heightmap, 256, 256, wanted_landscape);
    SDL_FillRect(buffer, NULL, 0x5a5a5a5a);  // nothing of the last frame may survive
    SDL_FillRect(big_heightmap, NULL, 0x5a5a5a5a);
    EXPECT_EQ(tunnelbana(t), wanted_end) << "t " << t;
    read_pixels(buffer, 512, 384, got);
    read_pixels(big_heightmap, 256, 256, got_landscape);
    EXPECT_EQ(first_difference(got_landscape, wanted_landscape, 256), "") << "landscape, t " << t;
    EXPECT_EQ(first_difference(got, wanted, 512), "") << "frame, t " << t;
}

TEST(Equivalence, MapRGBOfTheWorkingFormat)
{
    start_video();
    // The tint writes r, g, b in the top bytes and 255 below them, for
    // every colour that SDL_MapRGB could be asked for.
    for (Uint32 r = 0; r < 256; r++)
        for (Uint32 g = 0; g < 256; g++)
            for (Uint32 b = 0; b < 256; b++)
                ASSERT_EQ(SDL_MapRGB(buffer->format, (Uint8)r, (Uint8)g, (Uint8)b), r << 24 | g << 16 | b << 8 | 0xff)
                    << r << "," << g << "," << b;
}

TEST(Equivalence, DistanceTables)
{
    start_video();
    literal_make_distance_tables();
    const std::vector<Uint32> wanted[2] = {pixels_of(tunnel_v[0], 512, 384), pixels_of(tunnel_v[1], 512, 384)};
    for (SDL_Surface *table : tunnel_v)
        fill(table, [](int x, int y) { return (Uint32)(x ^ y) * 0x01010101u; });
    make_distance_tables();
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(first_difference(pixels_of(tunnel_v[i], 512, 384), wanted[i], 512), "") << "table " << i;
}

// ---------------------------------------------------------- the show's assets

// The generated assets when the generator is built, else the small fixture
// assets; loaded by the show's own loader.
void load_show_assets()
{
    const std::string dir = make_temp_dir();
#ifdef QB_ASSETS_BIN
    const std::string command = std::string(QB_ASSETS_BIN) + " '" + dir + "' >/dev/null";
    ASSERT_EQ(system(command.c_str()), 0) << command;
#else
    ASSERT_TRUE(write_fixture_assets(dir));
#endif
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const int problems = load_images();
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(problems, 0) << "assets in " << dir;
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Every clock value that the show composes, t = 0, 33, ..., 110022 (the
// last one reports the end), in four interleaved parts that can run side by
// side.
class ShowFrames : public ::testing::TestWithParam<int> {};

TEST_P(ShowFrames, SameAsThePlainWay)
{
    start_video();
    ASSERT_NO_FATAL_FAILURE(load_show_assets());
    make_distance_tables();
    prepare_effects();
    for (int t = 33 * GetParam(); t <= 110022; t += 33 * 4) {
        expect_same_frame(t);
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Quarter, ShowFrames, ::testing::Values(0, 1, 2, 3));

// ---------------------------------------------------------- synthetic images

// Pixel widths and row padding of the images that the effects read pixel by
// pixel. Pitches are made odd where the width allows.
struct formats_case {
    int height_bytes;
    int texture_bytes[5];
    int angle_bytes;
    int text_bytes[9];
    int padding;  // bytes added to each row
};

SDL_Surface *random_image(std::mt19937 &rng, int w, int h, int bytes, int padding)
{
    SDL_Surface *s = make_image(w, h, bytes, w * bytes + padding);
    fill(s, [&](int, int) { return (Uint32)rng(); });
    return s;
}

// Heights that rise and fall along the columns, as a landscape does, with
// random bytes above the first.
SDL_Surface *height_image(std::mt19937 &rng, int bytes, int padding)
{
    SDL_Surface *s = make_image(256, 256, bytes, 256 * bytes + padding);
    std::vector<int> ridge(256);
    for (int &r : ridge)
        r = (int)(rng() % 256);
    fill(s, [&](int x, int y) {
        const int h = (ridge[x] + ridge[y] + ((x * y) & 63) + (int)(rng() % 9)) / 2;
        return (Uint32)rng() << 8 | (Uint32)(h & 0xff);
    });
    return s;
}

void install_random_images(const formats_case &c, std::mt19937 &rng)
{
    heightmap = height_image(rng, c.height_bytes, c.padding);
    for (int k = 0; k < 5; k++)
        texture[k] = random_image(rng, 256, 256, c.texture_bytes[k], c.padding);
    tunnel_u = random_image(rng, 512, 384, c.angle_bytes, c.padding);
    for (int k = 0; k < 9; k++)
        text[k] = random_image(rng, 512, 384, c.text_bytes[k], c.padding);
    for (int k = 0; k < 6; k++) {
        pic[k] = random_image(rng, 100 + 50 * k, 80 + 40 * k, 3, 0);
        SDL_SetAlpha(pic[k], SDL_SRCALPHA | SDL_RLEACCEL, 128);
    }
    logo = random_image(rng, 300, 113, 4, 0);
    // Distance tables with noise in the bits that the mapping ignores.
    for (SDL_Surface *table : tunnel_v)
        fill(table, [&](int, int) { return (Uint32)rng(); });
}

TEST(Equivalence, FramesOnImagesOfEveryPixelWidth)
{
    start_video();
    const formats_case cases[] = {
        {1, {1, 2, 3, 4, 1}, 1, {1, 2, 3, 4, 1, 2, 3, 4, 1}, 1},
        {2, {2, 3, 4, 1, 2}, 2, {2, 3, 4, 1, 2, 3, 4, 1, 2}, 3},
        {3, {3, 4, 1, 2, 3}, 3, {3, 4, 1, 2, 3, 4, 1, 2, 3}, 5},
        {4, {4, 1, 2, 3, 4}, 4, {4, 1, 2, 3, 4, 1, 2, 3, 4}, 0},
    };
    // Both phases, every overlay window, the logo's edges and the end.
    const int clocks[] = {0, 33, 2999, 3000, 6000, 9999, 10000, 14999, 15000, 19999, 20000, 29999,
                          30000, 33000, 33010, 36300, 38148, 40000, 40010, 45110, 45120, 49999,
                          50000, 57000, 60000, 67000, 70000, 77000, 80000, 87000, 90000, 99999,
                          100000, 109989, 110000, 110022, 125000,
                          // beyond the show's clock, for tools
                          -1, -10000, -25000, INT_MIN, INT_MAX};
    std::mt19937 rng(1234);
    for (const formats_case &c : cases) {
        SCOPED_TRACE("heights of " + std::to_string(c.height_bytes) + " bytes, rows padded by " +
                     std::to_string(c.padding));
        install_random_images(c, rng);
        prepare_effects();
        for (int t : clocks)
            expect_same_frame(t);
        // And frames on the real distance tables.
        make_distance_tables();
        prepare_effects();
        for (int t : {1234, 17000, 42000, 95000})
            expect_same_frame(t);
    }
}

TEST(Equivalence, TextTintOfEveryModeAndPixelWidth)
{
    start_video();
    std::mt19937 rng(99);
    for (int bytes = 1; bytes <= 4; bytes++)
        for (int mode : {0, 1, 2, 3, 5, -1, INT_MIN, INT_MAX}) {
            SDL_Surface *words = random_image(rng, 512, 384, bytes, bytes == 4 ? 0 : 1);
            fill(buffer, [&](int, int) { return (Uint32)rng(); });
            const std::vector<Uint32> before = pixels_of(buffer, 512, 384);
            literal_blit_text(words, mode);
            const std::vector<Uint32> wanted = pixels_of(buffer, 512, 384);
            fill(buffer, [&](int x, int y) { return before[y * 512 + x]; });
            blit_text(words, mode);
            EXPECT_EQ(first_difference(pixels_of(buffer, 512, 384), wanted, 512), "")
                << bytes << "-byte text, mode " << mode;
        }
}

}  // namespace
