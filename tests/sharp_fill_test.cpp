// The sharp fill against its definition, computed here in floating point
// from a screen of noise (every pixel unlike its neighbours, so that any
// misplaced block or weight shows): each pixel blown up by nearest-neighbour
// to the whole scale at or above the fit, that line sampled linearly at the
// fit's pixel centres.

#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "fill_reference.h"
#include "sharp_fill.h"

namespace {

const int screen_w = 640, screen_h = 480;

std::vector<uint32_t> noise_screen()
{
    std::mt19937 random(43);
    std::vector<uint32_t> s(size_t(screen_w) * screen_h);
    for (uint32_t &p : s)
        p = random() & 0xffffff;
    return s;
}

const struct room_case {
    int w, h;
    fill_options o;
    int x, y, pw, ph, scale;  // the picture's place and size, the blow-up
} rooms[] = {
    // Laptops and a desktop: the height filled at 4:3.
    {1280, 800, {}, 106, 0, 1067, 800, 2},
    {1366, 768, {}, 171, 0, 1024, 768, 2},
    {1920, 1080, {}, 240, 0, 1440, 1080, 3},
    // The picture alone: exactly 2x on 768 rows, 2.81x on 1080.
    {1366, 768, {true, false}, 171, 0, 1024, 768, 2},
    {1920, 1080, {true, false}, 240, 0, 1440, 1080, 3},
    // A phone upright: the width filled.
    {390, 844, {}, 0, 275, 390, 293, 1},
    // Whole scales: a room of exactly 2x, 1x, and --sharp's largest whole.
    {1280, 960, {}, 0, 0, 1280, 960, 2},
    {640, 480, {}, 0, 0, 640, 480, 1},
    {1920, 1080, {false, true}, 320, 60, 1280, 960, 2},
    {1366, 768, {false, true}, 363, 144, 640, 480, 1},
    {2560, 1600, {true, true}, 256, 32, 2048, 1536, 4},
    // Too small for whole scales: filtered down instead.
    {400, 300, {false, true}, 0, 0, 400, 300, 1},
};

std::string name_of(const room_case &c)
{
    return std::to_string(c.w) + "x" + std::to_string(c.h) + (c.o.crop ? " crop" : "") + (c.o.whole ? " whole" : "");
}

TEST(SharpFill, PlacesThePictureAsLargeAsTheRoomAllows)
{
    for (const room_case &c : rooms) {
        SCOPED_TRACE(name_of(c));
        const sharp_fill f = plan_fill(c.w, c.h, c.o);
        EXPECT_EQ(f.x, c.x);
        EXPECT_EQ(f.y, c.y);
        EXPECT_EQ(f.w, c.pw);
        EXPECT_EQ(f.h, c.ph);
        EXPECT_EQ(f.scale_x, c.scale);
        EXPECT_EQ(f.scale_y, c.scale);
    }
}

// Whole scales are each pixel repeated, bit for bit; the others are the
// definition to within a step, and neither plain linear nor nearest. The
// room around the picture is left as it was.
TEST(SharpFill, MatchesItsDefinitionAndIsExactAtWholeScales)
{
    const std::vector<uint32_t> s = noise_screen();
    for (const room_case &c : rooms) {
        SCOPED_TRACE(name_of(c));
        sharp_fill f = plan_fill(c.w, c.h, c.o);
        std::vector<uint32_t> room(size_t(c.w) * c.h, 0);
        draw_fill(f, s.data(), screen_w, room.data(), c.w);
        const fill_rect part = c.o.crop ? fill_rect{64, 48, 512, 384} : fill_rect{0, 0, 640, 480};
        const fill_rect place = {f.x, f.y, f.w, f.h};
        const auto against = [&](int by_x, int by_y) {
            return difference(room, reference_fill(s, c.w, c.h, place, part, by_x, by_y));
        };
        if (f.w % part.w == 0 && f.h % part.h == 0) {
            EXPECT_EQ(against(f.scale_x, f.scale_y).largest, 0) << "not each pixel repeated";
            EXPECT_EQ(against(-1, -1).largest, 0) << "not nearest";
            continue;
        }
        // Two passes, each rounded: a step off now and then, two at most.
        const fill_difference d = against(f.scale_x, f.scale_y);
        EXPECT_LT(d.mean, 0.5);
        EXPECT_LE(d.largest, 2) << "mean " << d.mean;
        // Below scale 1 there is nothing to blow up: linear is the fill.
        if (f.scale_x > 1) {
            EXPECT_GT(against(0, 0).mean, 4) << "as plain linear";
            EXPECT_GT(against(-1, -1).mean, 4) << "as nearest";
        }
    }
}

}
