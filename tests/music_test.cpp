// The generated module, read back byte by byte and played through libopenmpt.
#include "module.h"
#include "module_loudness.h"

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int periods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

std::string fresh_dir()
{
    char name[] = "/tmp/music_test.XXXXXX";
    const char *made = mkdtemp(name);
    return made ? made : "";
}

std::vector<unsigned char> slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::vector<unsigned char> generated()
{
    std::string dir = fresh_dir();
    std::string path = dir + "/badboy.mod";
    EXPECT_TRUE(write_module(path.c_str()));
    std::vector<unsigned char> bytes = slurp(path);
    std::remove(path.c_str());
    rmdir(dir.c_str());
    return bytes;
}

int word(const std::vector<unsigned char> &m, size_t at)
{
    return m[at] << 8 | m[at + 1];
}

// The file read the way a ProTracker player reads it, independently of the
// writer's own structures. Sizes in bytes.
struct Sample {
    int length, finetune, volume, loop_start, loop_len;
    size_t data;  // offset of the sample's bytes in the file
};

struct Layout {
    std::vector<Sample> samples;  // all 31 slots
    int song_length, restart, patterns;
    std::vector<int> orders;
    size_t size;  // what the header accounts for
};

Layout read_layout(const std::vector<unsigned char> &m)
{
    Layout l{};
    for (int i = 0; i < 31; i++) {
        size_t h = 20 + 30 * i;
        l.samples.push_back({2 * word(m, h + 22), m[h + 24] & 15, m[h + 25],
                             2 * word(m, h + 26), 2 * word(m, h + 28), 0});
    }
    l.song_length = m[950];
    l.restart = m[951];
    for (int i = 0; i < 128; i++) {
        l.orders.push_back(m[952 + i]);
        l.patterns = std::max(l.patterns, m[952 + i] + 1);
    }
    size_t at = 1084 + 1024 * (size_t)l.patterns;
    for (Sample &s : l.samples) {
        s.data = at;
        at += s.length;
    }
    l.size = at;
    return l;
}

const std::vector<unsigned char> &module_bytes()
{
    static const std::vector<unsigned char> bytes = generated();
    return bytes;
}

TEST(music, LoadsInLibopenmptAsAFourChannelModLongerThanTheShow)
{
    const std::vector<unsigned char> &m = module_bytes();
    std::ostringstream log;
    openmpt::module mod(m, log);
    EXPECT_EQ(mod.get_metadata("type"), "mod");
    EXPECT_EQ(mod.get_num_channels(), 4);
    EXPECT_GE(mod.get_duration_seconds(), 110.0);
    EXPECT_LE(mod.get_duration_seconds(), 130.0);
    EXPECT_EQ(log.str(), "") << "libopenmpt complained while loading";
}

TEST(music, EveryRunWritesTheSameBytesAndLeavesNoTemporaryFile)
{
    std::string dir = fresh_dir();
    std::string a = dir + "/a.mod", b = dir + "/b.mod";
    ASSERT_TRUE(write_module(a.c_str()));
    ASSERT_TRUE(write_module(b.c_str()));
    ASSERT_TRUE(write_module(b.c_str()));  // over an existing file
    EXPECT_EQ(slurp(a), slurp(b));
    EXPECT_EQ(slurp(a), module_bytes());
    EXPECT_EQ(entries(dir).size(), 2u);
    std::remove(a.c_str());
    std::remove(b.c_str());
    rmdir(dir.c_str());
}

TEST(music, AFailedWriteReportsFalseAndLeavesNothing)
{
    std::string dir = fresh_dir();
    std::string blocked = dir + "/badboy.mod";  // a directory: rename fails
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    EXPECT_FALSE(write_module(blocked.c_str()));
    EXPECT_FALSE(write_module((dir + "/missing/badboy.mod").c_str()));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"badboy.mod"});
    rmdir(blocked.c_str());
    rmdir(dir.c_str());
}

TEST(music, HeaderSamplesAndPatternsFollowTheFormat)
{
    const std::vector<unsigned char> &m = module_bytes();
    ASSERT_GT(m.size(), 1084u);
    Layout l = read_layout(m);
    EXPECT_EQ(std::string(m.begin() + 1080, m.begin() + 1084), "M.K.");
    EXPECT_EQ(l.size, m.size()) << "sample lengths do not account for the file";
    ASSERT_LE(l.size, m.size());
    EXPECT_GE(l.song_length, 12);
    EXPECT_TRUE(l.restart == 127 || l.restart == 0);
    for (int i = l.song_length; i < 128; i++)
        EXPECT_EQ(l.orders[i], 0) << "order " << i;

    int used = 0;
    for (int i = 0; i < 31; i++) {
        const Sample &s = l.samples[i];
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        EXPECT_EQ(s.finetune, 0);
        EXPECT_LE(s.volume, 64);
        if (s.loop_len > 2) {
            EXPECT_LE(s.loop_start + s.loop_len, s.length);
        } else {
            EXPECT_EQ(s.loop_start, 0);
        }
        used += s.length > 0;
    }
    EXPECT_GE(used, 5);  // kick, snare, hat, bass, lead or pad at the least

    bool speed = false, tempo = false;
    for (int p = 0; p < l.patterns; p++)
        for (int cell = 0; cell < 64 * 4; cell++) {
            size_t at = 1084 + 1024 * (size_t)p + 4 * cell;
            int sample = (m[at] & 0xf0) | m[at + 2] >> 4;
            int period = (m[at] & 0x0f) << 8 | m[at + 1];
            int effect = m[at + 2] & 15, param = m[at + 3];
            SCOPED_TRACE("pattern " + std::to_string(p) + " cell " + std::to_string(cell));
            if (period) {
                EXPECT_NE(std::find(periods, periods + 36, period), periods + 36) << period;
            }
            if (sample) {
                EXPECT_GT(l.samples[sample - 1].length, 0);
            }
            if (effect == 0xc) {
                EXPECT_LE(param, 64);
            }
            if (p == l.orders[0] && cell < 4 && effect == 0xf) {
                speed |= param == 0x06;
                tempo |= param == 0x60;
            }
        }
    EXPECT_TRUE(speed && tempo) << "F06 and F60 belong on the first row";
}

// One-shots start on ProTracker's zero word and end near zero; loops start
// at a zero crossing and jump from their end back to their start no further
// than the wave steps anywhere inside the loop.
TEST(music, SamplesStartAndLoopWithoutClicks)
{
    const std::vector<unsigned char> &m = module_bytes();
    ASSERT_GT(m.size(), 1084u);
    Layout l = read_layout(m);
    ASSERT_LE(l.size, m.size());
    for (int i = 0; i < 31; i++) {
        const Sample &s = l.samples[i];
        if (s.length == 0)
            continue;
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        auto at = [&](int k) { return (int)(signed char)m[s.data + k]; };
        if (s.loop_len <= 2) {
            EXPECT_EQ(at(0), 0);
            EXPECT_EQ(at(1), 0);
            EXPECT_LE(std::abs(at(s.length - 1)), 2);
            continue;
        }
        int steepest = 0;
        for (int k = s.loop_start + 1; k < s.loop_start + s.loop_len; k++)
            steepest = std::max(steepest, std::abs(at(k) - at(k - 1)));
        int wrap = std::abs(at(s.loop_start) - at(s.loop_start + s.loop_len - 1));
        EXPECT_LE(std::abs(at(s.loop_start)), 2) << "loop starts off a zero crossing";
        EXPECT_LE(wrap, steepest) << "loop seam steeper than the wave";
        EXPECT_LE(std::abs(at(0)), 2) << "note starts with a jump";
    }
}

// Measured the way loudness is judged where the show's captures end up: an
// EBU R128 meter on the render the show plays (libopenmpt's defaults, 44.1
// kHz stereo float). As loud as other music, headroom left for encoders'
// overshoot, no sample beyond full scale, and sections that still differ.
TEST(music, MeasuresAboutMinus14LufsWithHeadroomAndRange)
{
    const std::vector<unsigned char> &m = module_bytes();
    const int rate = 44100;
    const std::vector<float> pcm = render_module(m, rate);
    ASSERT_GE(pcm.size() / 2, (size_t)110 * rate);
    const Loudness l = measure_loudness(pcm, rate);
    ASSERT_TRUE(l.ok);
    std::printf("integrated %.1f LUFS, range %.1f LU, true peak %.1f dBTP\n", l.integrated, l.range,
                l.true_peak);

    EXPECT_GE(l.integrated, -16.0);
    EXPECT_LE(l.integrated, -12.0);
    EXPECT_LE(l.true_peak, -1.0);
    float largest = 0;
    for (float v : pcm)
        largest = std::max(largest, std::fabs(v));
    EXPECT_LE(largest, 1.0f) << "a sample clips";
    // It was 4.9 LU before the song was made louder: quiet intro and
    // breakdown, steady main sections.
    EXPECT_GE(l.range, 3.0);
    EXPECT_LE(l.range, 8.0);
}

// The whole song as heard: never clipping, never silent for long before the
// show ends, the sections audibly different. Prints RMS per 10-s section.
TEST(music, PlaysLoudUnclippedAndVaried)
{
    const std::vector<unsigned char> &m = module_bytes();
    std::ostringstream log;
    openmpt::module mod(m, log);
    const int rate = 44100;
    std::vector<float> all, buf(2 * 4096);
    while (size_t n = mod.read_interleaved_stereo(rate, 4096, buf.data()))
        all.insert(all.end(), buf.begin(), buf.begin() + 2 * n);
    ASSERT_GE(all.size() / 2, (size_t)110 * rate);

    float peak = 0;
    for (float v : all)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1.0f);
    EXPECT_GT(peak, 0.25f);

    auto rms = [&](size_t from_s10, size_t to_s10) {  // tenths of a second
        size_t a = from_s10 * rate / 10 * 2, b = std::min(all.size(), to_s10 * rate / 10 * 2);
        double sum = 0;
        for (size_t k = a; k < b; k++)
            sum += (double)all[k] * all[k];
        return b > a ? std::sqrt(sum / (b - a)) : 0.0;
    };
    std::vector<double> section;
    std::printf("peak %.3f, duration %.2f s\n", peak, all.size() / 2.0 / rate);
    for (size_t s = 0; (s + 1) * 10 * rate <= all.size() / 2; s++) {
        section.push_back(rms(s * 100, s * 100 + 100));
        std::printf("section %2zu (%3zu-%3zu s): rms %.4f\n", s, s * 10, s * 10 + 10, section[s]);
    }
    for (size_t t = 0; t < 1100; t += 5)
        EXPECT_GT(rms(t, t + 10), 0.005) << "silent at " << t / 10.0 << " s";

    ASSERT_GE(section.size(), 12u);
    EXPECT_LT(section[0], 0.7 * section[2]) << "intro as loud as the main section";
    EXPECT_LT(section[6], 0.8 * section[5]) << "breakdown as loud as the main section";
    EXPECT_LT(rms(1180, 1200), 0.01) << "the ending does not fade out";
}

}  // namespace
