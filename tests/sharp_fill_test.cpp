// The sharp fill against its definition, computed here in floating point
// from a screen of noise (every pixel unlike its neighbours, so that any
// misplaced block or weight shows): each pixel blown up by nearest-neighbour
// to the whole scale at or above the fit, that line sampled linearly at the
// fit's pixel centres.

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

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

// Where output pixel i of out samples a source line of n pixels, as the
// two source pixels and the second's weight. by 0: plain linear; -1:
// nearest; otherwise linear over the line blown up by that whole scale.
struct tap {
    int lo, hi;
    double w;
};
tap sample(int i, int n, int out, int by)
{
    if (by < 0) {
        const int at = int(floor((i + 0.5) * n / out));
        return {at, at, 0};
    }
    const int k = by == 0 ? 1 : by, line = n * k;
    const double u = std::min(std::max((i + 0.5) * line / out - 0.5, 0.0), line - 1.0);
    const int j = int(floor(u));
    return {j / k, std::min(j + 1, line - 1) / k, u - j};
}

// The room as the definition gives it, the bands zero.
std::vector<uint32_t> reference(const std::vector<uint32_t> &s, int room_w, int room_h, const sharp_fill &f,
                                int sx, int sy, int sw, int sh, int by_x, int by_y)
{
    std::vector<uint32_t> room(size_t(room_w) * room_h, 0);
    for (int y = 0; y < f.h; y++) {
        const tap ty = sample(y, sh, f.h, by_y);
        for (int x = 0; x < f.w; x++) {
            const tap tx = sample(x, sw, f.w, by_x);
            uint32_t out = 0;
            for (int c = 0; c < 24; c += 8) {
                const auto at = [&](int xx, int yy) {
                    return double(s[size_t(sy + yy) * screen_w + sx + xx] >> c & 0xff);
                };
                const double top = at(tx.lo, ty.lo) * (1 - tx.w) + at(tx.hi, ty.lo) * tx.w;
                const double bottom = at(tx.lo, ty.hi) * (1 - tx.w) + at(tx.hi, ty.hi) * tx.w;
                out |= uint32_t(lround(top * (1 - ty.w) + bottom * ty.w)) << c;
            }
            room[size_t(f.y + y) * room_w + f.x + x] = out;
        }
    }
    return room;
}

// Mean and largest difference per channel over the whole room.
void differences(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, double *mean, int *largest)
{
    double sum = 0;
    *largest = 0;
    for (size_t i = 0; i < a.size(); i++)
        for (int c = 0; c < 24; c += 8) {
            const int d = abs(int(a[i] >> c & 0xff) - int(b[i] >> c & 0xff));
            sum += d;
            *largest = std::max(*largest, d);
        }
    *mean = sum / (a.size() * 3.0);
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
        const int sx = c.o.crop ? 64 : 0, sy = c.o.crop ? 48 : 0, sw = c.o.crop ? 512 : 640, sh = c.o.crop ? 384 : 480;
        const bool whole = f.w % sw == 0 && f.h % sh == 0;
        double mean;
        int largest;
        differences(room, reference(s, c.w, c.h, f, sx, sy, sw, sh, f.scale_x, f.scale_y), &mean, &largest);
        if (whole) {
            EXPECT_EQ(largest, 0) << "not each pixel repeated";
            differences(room, reference(s, c.w, c.h, f, sx, sy, sw, sh, -1, -1), &mean, &largest);
            EXPECT_EQ(largest, 0) << "not nearest";
            continue;
        }
        // Two passes, each rounded: a step off now and then, two at most.
        EXPECT_LT(mean, 0.5);
        EXPECT_LE(largest, 2) << "mean " << mean;
        // Below scale 1 there is nothing to blow up: linear is the fill.
        if (f.scale_x > 1) {
            differences(room, reference(s, c.w, c.h, f, sx, sy, sw, sh, 0, 0), &mean, &largest);
            EXPECT_GT(mean, 4) << "as plain linear";
            differences(room, reference(s, c.w, c.h, f, sx, sy, sw, sh, -1, -1), &mean, &largest);
            EXPECT_GT(mean, 4) << "as nearest";
        }
    }
}

// A plan is drawn screen after screen: nothing of one stays in the next.
TEST(SharpFill, NothingOfTheLastScreenStays)
{
    std::vector<uint32_t> s = noise_screen();
    sharp_fill f = plan_fill(1280, 800, {});
    std::vector<uint32_t> first(1280 * 800, 0), again(1280 * 800, 0);
    draw_fill(f, s.data(), screen_w, first.data(), 1280);
    std::vector<uint32_t> other(s.size(), 0x123456);
    draw_fill(f, other.data(), screen_w, again.data(), 1280);
    draw_fill(f, s.data(), screen_w, again.data(), 1280);
    EXPECT_EQ(first, again);
}

}
