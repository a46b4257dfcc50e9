// The generator's own arithmetic, which stands in for libm so that every
// byte it writes is the same on every machine, and its tiling noise.

#include <gtest/gtest.h>
#include <math.h>

#include "noise.h"
#include "portable_math.h"

TEST(portable_math, SineAndCosineMatchTheLibraryOverManyTurns)
{
    for (double x = -40; x <= 40; x += 0.0137) {
        EXPECT_NEAR(p_sin(x), sin(x), 1e-14) << x;
        EXPECT_NEAR(p_cos(x), cos(x), 1e-14) << x;
    }
}

TEST(portable_math, ArctangentMatchesTheLibraryInEveryQuadrantAndOnTheAxes)
{
    const double points[][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1},
                                {1e-9, -1}, {192, -256}, {-0.0, -1}, {3, 1e6}, {-7, 0.001}};
    for (const auto &p : points)
        EXPECT_NEAR(p_atan2(p[0], p[1]), atan2(p[0], p[1]), 1e-14) << p[0] << ", " << p[1];
    for (int y = -192; y <= 192; y += 7)
        for (int x = -256; x <= 256; x += 11)
            EXPECT_NEAR(p_atan2(y, x), atan2(y, x), 1e-14) << y << ", " << x;
    EXPECT_EQ(p_atan2(0, 0), 0);
}

TEST(portable_math, Log2MatchesTheLibraryFromTinyToHuge)
{
    for (double x : {1e-300, 1e-5, 0.3, 0.5, 0.999999, 1.0, 1.5, 2.0, 3.0, 1234.5, 1e300})
        EXPECT_NEAR(p_log2(x), log2(x), 1e-13 * (1 + fabs(log2(x)))) << x;
}

TEST(tile_noise, RepeatsAfterOnePeriodInBothDirectionsAndStaysInRange)
{
    const int periods[] = {2, 5, 16};
    for (int period : periods)
        for (double y = -3.3; y < 3; y += 0.37)
            for (double x = -3.1; x < 3; x += 0.29) {
                const double n = tile_noise(x, y, period, 7);
                EXPECT_NEAR(n, tile_noise(x + period, y, period, 7), 1e-12);
                EXPECT_NEAR(n, tile_noise(x, y - period, period, 7), 1e-12);
                EXPECT_LE(fabs(n), 1.0);
            }
    // Over a whole picture of integer pixel positions: the first and the
    // one-past-last columns agree exactly.
    for (int y = 0; y < 256; y += 5)
        EXPECT_EQ(tile_fbm(0, y, 256, 4, 5, 0.5, 3), tile_fbm(256, y, 256, 4, 5, 0.5, 3));
}

TEST(tile_noise, SeedsGiveDifferentFields)
{
    int same = 0;
    for (int i = 0; i < 100; i++)
        same += tile_noise(i * 0.31, i * 0.17, 8, 1) == tile_noise(i * 0.31, i * 0.17, 8, 2);
    EXPECT_LT(same, 10);
}
