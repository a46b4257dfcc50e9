// The tunnel: distance tables, landscape renderer and frame composer, on
// small synthetic images whose pixels say where they were read.

#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <vector>

#include "fixtures.h"
#include "globals.h"
#include "pixel.h"

namespace {

const Uint32 sky = 0x00ffffff;

class Tunnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_video();
        install_plain_images();
    }
};

// ---------------------------------------------------------------- distances

struct entry {
    int table, x, y;
    Uint32 value;
};

TEST_F(Tunnel, DistanceTableEntries)
{
    make_distance_tables();
    const entry cases[] = {
        // centred table: centre, neighbours, the first entries of 1
        {0, 256, 192, 0}, {0, 255, 192, 0}, {0, 257, 192, 0}, {0, 256, 191, 0}, {0, 256, 193, 0},
        {0, 259, 194, 1}, {0, 259, 193, 0},
        // corners and axes
        {0, 0, 0, 142}, {0, 511, 0, 142}, {0, 0, 383, 142}, {0, 511, 383, 141},
        {0, 1, 0, 142}, {0, 0, 1, 142},
        {0, 0, 192, 111}, {0, 511, 192, 110}, {0, 256, 0, 81}, {0, 256, 383, 80},
        // s = 57808 lies 3.7e-5 above a boundary
        {0, 88, 20, 104},
        // table centred past the right edge
        {1, 511, 192, 0}, {1, 509, 194, 1}, {1, 0, 192, 238}, {1, 256, 192, 111},
        {1, 511, 0, 81}, {1, 511, 383, 80}, {1, 344, 20, 104},
        // beside the entries that wrap to 0
        {1, 2, 0, 255}, {1, 2, 1, 255}, {1, 1, 2, 255}, {1, 0, 5, 255},
        {1, 0, 379, 255}, {1, 1, 382, 255}, {1, 2, 383, 255},
    };
    for (const entry &e : cases)
        EXPECT_EQ(getpixel(tunnel_v[e.table], e.x, e.y), e.value)
            << "table " << e.table << " at " << e.x << "," << e.y;
}

TEST_F(Tunnel, DistanceTableRows)
{
    make_distance_tables();
    auto row = [](int table, int y, int x0, int x1) {
        std::vector<Uint32> v;
        for (int x = x0; x <= x1; x++)
            v.push_back(getpixel(tunnel_v[table], x, y));
        return v;
    };
    EXPECT_EQ(row(0, 192, 250, 262), (std::vector<Uint32>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(row(1, 192, 500, 511), (std::vector<Uint32>{3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(row(1, 0, 0, 7), (std::vector<Uint32>{0, 0, 255, 255, 254, 254, 253, 253}));
    EXPECT_EQ(row(1, 383, 0, 7), (std::vector<Uint32>{0, 0, 255, 255, 254, 254, 253, 253}));
}

// Where the zeros are, the largest entry, and the mirror symmetries.
TEST_F(Tunnel, DistanceTableShape)
{
    make_distance_tables();
    std::vector<std::pair<int, int>> zeros[2];
    Uint32 largest = 0;
    for (int t = 0; t < 2; t++)
        for (int y = 0; y < 384; y++)
            for (int x = 0; x < 512; x++) {
                const Uint32 v = getpixel(tunnel_v[t], x, y);
                EXPECT_EQ(v & ~0xffu, 0u);
                if (v == 0)
                    zeros[t].push_back({x, y});
                if (t == 0 && v > largest)
                    largest = v;
            }
    EXPECT_EQ(largest, 142u);

    // Centred table: the pixels with s < 13 and nothing else.
    std::vector<std::pair<int, int>> near_centre;
    for (int y = 0; y < 384; y++)
        for (int x = 0; x < 512; x++)
            if ((x - 256) * (x - 256) + (y - 192) * (y - 192) < 13)
                near_centre.push_back({x, y});
    EXPECT_EQ(zeros[0], near_centre);

    // Edge-centred table: fifteen at the right edge, twelve wrapped at the left.
    std::vector<std::pair<int, int>> expected = {
        {0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {0, 3}, {0, 4},
        {0, 380}, {0, 381}, {0, 382}, {0, 383}, {1, 383},
    };
    for (int y = 0; y < 384; y++)
        for (int x = 509; x < 512; x++)
            if ((x - 512) * (x - 512) + (y - 192) * (y - 192) < 13)
                expected.push_back({x, y});
    std::sort(expected.begin(), expected.end(),
              [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    EXPECT_EQ(zeros[1], expected);

    for (int y = 1; y < 384; y++)
        for (int x = 1; x < 512; x++) {
            ASSERT_EQ(getpixel(tunnel_v[0], x, y), getpixel(tunnel_v[0], 512 - x, y)) << x << "," << y;
            ASSERT_EQ(getpixel(tunnel_v[0], x, y), getpixel(tunnel_v[0], x, 384 - y)) << x << "," << y;
            ASSERT_EQ(getpixel(tunnel_v[1], x, y), getpixel(tunnel_v[1], x, 384 - y)) << x << "," << y;
        }
}

// ---------------------------------------------------------------- landscape

// A colour whose raw value says where it was read: column, row and image.
Uint32 where(int image, int x, int y)
{
    return 0x01000000u * (Uint32)(image + 1) | (Uint32)y << 8 | (Uint32)x;
}

void label_textures()
{
    for (int i = 0; i < 5; i++)
        fill(texture[i], [i](int x, int y) { return where(i, x, y); });
}

// The first step j at which a flat height h reaches past row y: j*h >= 512*(y+1).
int step_painting(int h, int y)
{
    return (512 * (y + 1) + h - 1) / h;
}

struct settings_case {
    int t, phase, x;
    int height_column;  // the only column of heights that is not 0
    int colour_column;
    int y_scroll;       // row counter at step 0
    int image;
};

// Scrolls, texture choice and wobble, read back from row 0: with height 255
// only in the expected height column, row 0 of column x is painted at step
// 3 from the colour image, column and row that the settings name.
TEST_F(Tunnel, LandscapeSettingsPerClockValue)
{
    label_textures();
    const settings_case cases[] = {
        {0, 0, 0, 1, 0, 0, 0},
        {0, 0, 255, 0, 255, 0, 0},  // the height column wraps
        {33, 0, 7, 8, 7, -4, 0},    // negated before dividing: -4, not -5
        {9999, 0, 3, 4, 3, -1249, 0},
        {10000, 1, 0, 147, 200, -1000, 1},  // wobble -54 (from -54.40)
        {10000, 1, 100, 248, 44, -1000, 1}, // wobble -53 (from -53.96)
        {20000, 0, 10, 11, 10, -2500, 2},
        {30000, 1, 0, 247, 88, -3000, 3},   // wobble -98
        {40000, 0, 0, 1, 0, -5000, 4},
        {109989, 0, 5, 6, 5, -13748, 4},
        // No clock before 0 or near the ends of int reaches the show, but
        // tools may pass one: the settings stay in range and defined.
        {-1, 0, 0, 1, 0, 0, 0},
        {-10000, 1, 0, 111, 56, 1000, 0},  // wobble 54 (from 54.40)
        {INT_MIN, 0, 0, 1, 0, 268435456, 0},
        {INT_MAX, 0, 0, 1, 0, -268435455, 4},
    };
    for (const settings_case &c : cases) {
        SCOPED_TRACE("t = " + std::to_string(c.t) + ", column " + std::to_string(c.x));
        fill(heightmap, [&](int x, int) { return x == c.height_column ? 255u : 0u; });
        prepare_effects();
        render_landscape(c.t, c.phase);
        EXPECT_EQ(getpixel(big_heightmap, c.x, 0), where(c.image, c.colour_column, (c.y_scroll + 3) & 255));
    }
}

struct column_case {
    const char *what;
    int height_bytes, colour_bytes;
    std::function<Uint32(int, int)> heights;
    std::vector<std::pair<int, int>> painted;  // row, step that painted it; other rows stay sky
};

TEST_F(Tunnel, LandscapePaintsColumns)
{
    std::vector<column_case> cases;
    for (int bytes : {1, 3, 4}) {
        column_case flat255{"height 255", bytes, bytes, [](int, int) { return 255u; }, {}};
        for (int y = 0; y < 254; y++)
            flat255.painted.push_back({y, step_painting(255, y)});
        cases.push_back(flat255);
        column_case flat128{"height 128", bytes, 4, [](int, int) { return 128u; }, {}};
        for (int y = 0; y < 127; y++)
            flat128.painted.push_back({y, 4 * (y + 1)});
        cases.push_back(flat128);
        cases.push_back({"height 2 paints row 0 at step 256", bytes, 1, [](int, int) { return 2u; }, {{0, 256}}});
        cases.push_back({"heights 0 and 1 paint nothing", bytes, bytes, [](int x, int y) { return (Uint32)((x + y) & 1); }, {}});
    }
    // Only the first byte is the height, whatever else the pixel holds.
    cases.push_back({"0x1234ff00 is height 0", 4, 4, [](int, int) { return 0x1234ff00u; }, {}});
    cases.push_back({"0x000002ff is height 255", 3, 3, [](int, int) { return 0x000002ffu; }, {}});
    for (int y = 0; y < 254; y++)
        cases.back().painted.push_back({y, step_painting(255, y)});
    // Falling heights: 255 on rows 0..99, then 0. Steps up to 99 reach row 48;
    // step 256 (row 0 again) jumps to row 126 in one span of one colour, and
    // step 355 (row 99) reaches row 175.
    column_case falling{"falling heights", 1, 4, [](int, int y) { return y < 100 ? 255u : 0u; }, {}};
    for (int y = 0; y < 49; y++)
        falling.painted.push_back({y, step_painting(255, y)});
    for (int y = 49; y < 127; y++)
        falling.painted.push_back({y, 256});
    for (int y = 127; y < 176; y++)
        falling.painted.push_back({y, step_painting(255, y)});
    cases.push_back(falling);

    for (const column_case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.height_bytes) + "-byte heights, " +
                     std::to_string(c.colour_bytes) + "-byte colours");
        heightmap = make_image(256, 256, c.height_bytes, 256 * c.height_bytes + 3);
        fill(heightmap, c.heights);
        texture[0] = make_image(256, 256, c.colour_bytes, 256 * c.colour_bytes + 1);
        const Uint32 width_mask = c.colour_bytes == 4 ? 0xffffffffu : (1u << (8 * c.colour_bytes)) - 1;
        fill(texture[0], [&](int x, int y) { return (0xA5000000u | (Uint32)y << 8 | (Uint32)x) & width_mask; });
        prepare_effects();
        render_landscape(0, 0);
        for (int x : {0, 77, 255}) {
            std::vector<Uint32> expected(256, sky);
            for (auto [row, step] : c.painted)
                expected[row] = (0xA5000000u | (Uint32)(step & 255) << 8 | (Uint32)x) & width_mask;
            for (int y = 0; y < 256; y++)
                ASSERT_EQ(getpixel(big_heightmap, x, y), expected[y]) << "column " << x << ", row " << y;
        }
    }
}

// ---------------------------------------------------------------- composer

// With black colours, flat heights of 255 and rows from fixed tables, a
// pixel stays black wherever a painted row is mapped and turns to the sky
// wherever row 254 is, and overlays keep black black (the alpha byte aside).
// So the colour of the frame tells the phase, even under a text or a picture.
// The phase is bit 0 of t / 10000, so 0 or 1 for every int, and the
// colour map is 0 before the clock starts.
TEST(Clock, PhaseAndColourMapForEveryClockValue)
{
    const struct {
        int t, phase, texture_index;
    } cases[] = {
        {0, 0, 0},         {9999, 0, 0},       {10000, 1, 1},        {19999, 1, 1},
        {20000, 0, 2},     {39999, 1, 3},      {40000, 0, 4},        {109989, 0, 4},
        {110000, 1, 4},    {INT_MAX, 0, 4},    {-1, 0, 0},           {-9999, 0, 0},
        {-10000, 1, 0},    {-19999, 1, 0},     {-20000, 0, 0},       {-30000, 1, 0},
        {INT_MIN + 1, 0, 0}, {INT_MIN, 0, 0},
    };
    for (auto c : cases) {
        EXPECT_EQ(phase_at(c.t), c.phase) << c.t;
        EXPECT_EQ(texture_index_at(c.t), c.texture_index) << c.t;
    }
}

TEST_F(Tunnel, ComposerPhaseAndEndFlag)
{
    fill(tunnel_v[0], [](int, int) { return 0x100u; });  // row 0, high bits ignored
    fill(tunnel_v[1], [](int, int) { return 254u; });
    prepare_effects();
    const struct {
        int t, phase, end;
    } cases[] = {
        {0, 0, 0},     {9999, 0, 0},      {10000, 1, 0},     {19999, 1, 0}, {20000, 0, 0},
        {100000, 0, 0}, {109989, 0, 0}, {109999, 0, 0}, {110000, 1, 1}, {110022, 1, 1}, {125000, 0, 1},
        {-10000, 1, 0}, {-20000, 0, 0}, {INT_MIN, 0, 0}, {INT_MAX, 0, 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(tunnelbana(c.t), c.end) << c.t;
        const bool black = (getpixel(buffer, 300, 200) & 0xffffff00) == 0;
        EXPECT_EQ(black, c.phase == 0) << c.t;
    }
}

TEST_F(Tunnel, MappingReadsLandscapeAtAngleAndDistance)
{
    label_textures();
    fill(heightmap, [](int x, int y) { return (Uint32)((x * 7 + y * 3) & 255); });
    tunnel_u = make_image(512, 384, 2);
    fill(tunnel_u, [](int x, int y) { return (x == 10 && y == 20) ? 0x0180u : (Uint32)(x * 3 + y) | 0x4500u; });
    fill(tunnel_v[0], [](int x, int y) { return (x == 10 && y == 20) ? 7u : (Uint32)(x + 5 * y) & 255; });
    prepare_effects();
    const int t = 2000;  // before the first overlay
    tunnelbana(t);
    std::vector<Uint32> composed(512 * 384);
    for (int y = 0; y < 384; y++)
        for (int x = 0; x < 512; x++)
            composed[y * 512 + x] = getpixel(buffer, x, y);
    render_landscape(t, 0);
    EXPECT_EQ(composed[20 * 512 + 10], getpixel(big_heightmap, 128, 7));
    for (int y = 0; y < 384; y++)
        for (int x = 0; x < 512; x++) {
            const int u = (x * 3 + y) & 255, v = (x + 5 * y) & 255;
            if (x == 10 && y == 20)
                continue;
            ASSERT_EQ(composed[y * 512 + x], getpixel(big_heightmap, u, v)) << x << "," << y;
            if (v >= 254) {
                ASSERT_EQ(composed[y * 512 + x], sky);
            }
        }
}

TEST_F(Tunnel, SameClockValueSameFrame)
{
    fill(heightmap, [](int x, int y) { return (Uint32)((x * 37 + y * 101) ^ (x * y)) & 255; });
    for (int i = 0; i < 5; i++)
        fill(texture[i], [i](int x, int y) { return (Uint32)(x * 2654435761u ^ y * 40503u ^ i); });
    fill(tunnel_u, [](int x, int y) { return (Uint32)(x ^ y); });
    for (int k = 0; k < 9; k++)
        fill(text[k], [](int x, int y) { return (Uint32)((x + y) & 255) << 8; });
    make_distance_tables();
    prepare_effects();
    for (int t : {0, 12000, 25000, 36300, 45000, 105000}) {
        tunnelbana(t);
        std::vector<Uint32> first(512 * 384);
        for (int y = 0; y < 384; y++)
            for (int x = 0; x < 512; x++)
                first[y * 512 + x] = getpixel(buffer, x, y);
        tunnelbana(t + 33 * 17);  // something else in between
        tunnelbana(t);
        for (int y = 0; y < 384; y++)
            for (int x = 0; x < 512; x++)
                ASSERT_EQ(getpixel(buffer, x, y), first[y * 512 + x]) << "t " << t << " at " << x << "," << y;
    }
}

}  // namespace
