// The loudness meter's wrapper on signals whose loudness is known: a sine
// at a given level reads that level in LUFS (the EBU test signals use a
// 997 Hz sine in both channels), so the song's figures mean what they say.
#include "module_loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const int rate = 44100;
const double pi = 3.14159265358979323846;

// Stereo 997 Hz sine, the same in both channels, one level (dBFS peak) for
// every 10 seconds.
std::vector<float> sine(const std::vector<double> &levels)
{
    std::vector<float> pcm;
    for (double db : levels) {
        const double amplitude = std::pow(10.0, db / 20);
        for (int i = 0; i < 10 * rate; i++) {
            const float v = (float)(amplitude * std::sin(2 * pi * 997 * (double)(pcm.size() / 2) / rate));
            pcm.push_back(v);
            pcm.push_back(v);
        }
    }
    return pcm;
}

TEST(loudness, SinesReadTheirLevelWholeAndPerSection)
{
    struct Case {
        const char *what;
        std::vector<double> levels;
        double integrated, range_low, range_high;
    };
    // Two levels 10 dB apart: the gate keeps both, and the integrated value
    // is their energy mean, 10*log10((2*0.01 + 0.001)/3) dB = -21.55. Parts
    // more than 10 LU under the mean fall below the relative gate: only the
    // loud part counts (a little less, for blocks that straddle the steps).
    const Case cases[] = {
        {"steady at -23", {-23, -23, -23}, -23.0, 0.0, 0.5},
        {"-20 then -30", {-20, -20, -30}, -21.55, 8.0, 10.5},
        {"quiet, loud, quiet", {-35, -12, -35}, -12.1, 15.0, 24.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Loudness l = measure_loudness(sine(c.levels), rate);
        ASSERT_TRUE(l.ok);
        EXPECT_NEAR(l.integrated, c.integrated, 0.15);
        EXPECT_GE(l.range, c.range_low);
        EXPECT_LE(l.range, c.range_high);
        double loudest = -1000;
        for (double db : c.levels)
            loudest = std::max(loudest, db);
        EXPECT_NEAR(l.sample_peak, loudest, 0.05);
        EXPECT_NEAR(l.true_peak, loudest, 0.2);
        ASSERT_EQ(l.sections.size(), c.levels.size());
        for (size_t s = 0; s < c.levels.size(); s++) {
            EXPECT_DOUBLE_EQ(l.sections[s].start_s, 10.0 * s);
            EXPECT_NEAR(l.sections[s].loudness, c.levels[s], 0.1) << "section " << s;
            EXPECT_NEAR(l.sections[s].true_peak, c.levels[s], 0.2) << "section " << s;
            // The windows end inside the section but may reach back into
            // the one before: only the steady part's own level is sure.
            EXPECT_GE(l.sections[s].max_momentary, c.levels[s] - 0.1) << "section " << s;
            EXPECT_GE(l.sections[s].max_shortterm, c.levels[s] - 0.1) << "section " << s;
        }
    }
}

TEST(loudness, NothingToMeasureIsNotOk)
{
    EXPECT_FALSE(measure_loudness({}, rate).ok);
    EXPECT_TRUE(render_module({'n', 'o', 't'}, rate).empty());
}

}  // namespace
