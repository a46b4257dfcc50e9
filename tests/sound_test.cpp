// The sound layer, played for real: the disk audio driver captures what the
// device was given, so pitch, tempo, looping and the stop fade are checked
// on the samples themselves.
#include "module_file.h"
#include "sound.h"

#include <SDL.h>
#include <libopenmpt/libopenmpt.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Run by hand, the binary is as headless as under ctest.
[[maybe_unused]] const bool headless = setenv("SDL_AUDIODRIVER", "dummy", 0) == 0 && setenv("SDL_VIDEODRIVER", "dummy", 0) == 0;

// The test module: one 4-channel ProTracker pattern at the default speed 6
// and tempo 125, so 64 rows last 64 * 6 * 20 ms = 7.68 s. Channels 1 (left)
// and 2 (right) start a looping sine on row 0 and set volume 0 on row 48, so
// the module sounds for 5.76 s, is silent for 1.92 s, and sounds again only
// if playback loops. Period 214 plays the 32-byte cycle at
// 3546894.6 / 214 / 32 = 517.95 Hz.
const double module_seconds = 7.68;
const int cut_row = 48;
const double cut_seconds = cut_row * 6 * 0.02;
const double tone_hz = 3546894.6 / 214 / 32;

std::vector<unsigned char> test_module()
{
    std::vector<unsigned char> m(20, 0); // title
    const int cycle = 32;
    for (int s = 0; s < 31; ++s) {
        unsigned char h[30] = {}; // name, then big-endian lengths in words
        if (s == 0) {
            h[23] = cycle / 2; // length
            h[25] = 64;        // volume
            h[29] = cycle / 2; // loop length, loop start 0
        } else {
            h[29] = 1; // an empty sample's "no loop"
        }
        m.insert(m.end(), h, h + 30);
    }
    m.push_back(1);   // song length
    m.push_back(127); // restart byte
    m.insert(m.end(), 128, 0);
    for (char c : std::string("M.K."))
        m.push_back(static_cast<unsigned char>(c));
    std::vector<unsigned char> pattern(64 * 4 * 4, 0);
    const int period = 214;
    for (int ch = 0; ch < 2; ++ch) {
        unsigned char *note = &pattern[(0 * 4 + ch) * 4];
        note[0] = (period >> 8) & 0x0f;
        note[1] = period & 0xff;
        note[2] = 1 << 4; // sample 1, no effect
        unsigned char *cut = &pattern[(cut_row * 4 + ch) * 4];
        cut[2] = 0x0c; // effect C00: volume 0
    }
    m.insert(m.end(), pattern.begin(), pattern.end());
    for (int i = 0; i < cycle; ++i)
        m.push_back(static_cast<unsigned char>(static_cast<signed char>(std::lround(100 * std::sin(2 * M_PI * i / cycle)))));
    return m;
}

// The test module cut down to its first row, played at speed 1: the whole
// song lasts one tick, 20 ms, less than one device buffer (1024 frames at
// 44.1 kHz, 23 ms), so it ends and starts over inside every buffer.
std::vector<unsigned char> one_tick_module()
{
    std::vector<unsigned char> m = test_module();
    const size_t row0 = 1084; // pattern data follows the header
    m[row0 + 2 * 4 + 2] = 0x0f; // channel 3: F01, speed 1
    m[row0 + 2 * 4 + 3] = 0x01;
    m[row0 + 3 * 4 + 2] = 0x0d; // channel 4: D00, on to the next pattern
    m[row0 + 3 * 4 + 3] = 0x00;
    return m;
}

struct temp_dir {
    std::string path;
    temp_dir()
    {
        std::string pattern = testing::TempDir() + "qbsoundXXXXXX";
        path = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~temp_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const char *name, const std::vector<unsigned char> &bytes) const
    {
        std::string p = path + "/" + name;
        FILE *f = std::fopen(p.c_str(), "wb");
        if (f) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }
};

// Sets a variable for one test and puts the old value back after it, so the
// whole binary can also run in one process.
struct scoped_env {
    std::string name, old;
    bool had;
    scoped_env(const char *n, const std::string &value) : name(n), had(std::getenv(n) != nullptr)
    {
        if (had)
            old = std::getenv(n);
        setenv(n, value.c_str(), 1);
    }
    ~scoped_env()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// What the disk driver wrote: raw 16-bit native-endian stereo frames.
struct capture {
    scoped_env driver{"SDL_AUDIODRIVER", "disk"};
    scoped_env file;
    // 2 ms per device buffer instead of real time (23 ms), so seconds of
    // music are captured in a tenth of that.
    scoped_env delay{"SDL_DISKAUDIODELAY", "2"};
    std::string path;
    explicit capture(const temp_dir &dir) : file("SDL_DISKAUDIOFILE", dir.path + "/out.raw"), path(dir.path + "/out.raw") {}

    long frames_so_far() const
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? long(st.st_size / 4) : 0;
    }
    // Bounded, so a device that stalls fails the test instead of hanging it.
    bool wait_for_frames(long frames) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (frames_so_far() < frames) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::vector<int16_t> samples() const
    {
        std::vector<int16_t> s;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f)
            return s;
        int16_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, sizeof buf[0], 4096, f)) > 0)
            s.insert(s.end(), buf, buf + n);
        std::fclose(f);
        return s;
    }
};

// Stereo frames [from, to) of interleaved samples.
int peak(const std::vector<int16_t> &s, long from, long to, int channel)
{
    int p = 0;
    for (long i = std::max(0L, from); i < to && 2 * i + 1 < long(s.size()); ++i)
        p = std::max(p, std::abs(int(s[2 * i + channel])));
    return p;
}

long first_frame_above(const std::vector<int16_t> &s, long from, int level)
{
    for (long i = from; 2 * i + 1 < long(s.size()); ++i)
        if (std::abs(int(s[2 * i])) > level || std::abs(int(s[2 * i + 1])) > level)
            return i;
    return -1;
}

long last_frame_above(const std::vector<int16_t> &s, long before, int level)
{
    for (long i = std::min(before, long(s.size() / 2)) - 1; i >= 0; --i)
        if (std::abs(int(s[2 * i])) > level || std::abs(int(s[2 * i + 1])) > level)
            return i;
    return -1;
}

double frequency(const std::vector<int16_t> &s, long from, long to, int rate)
{
    long rises = 0;
    for (long i = from + 1; i < to && 2 * i < long(s.size()); ++i)
        rises += s[2 * (i - 1)] < 0 && s[2 * i] >= 0;
    return double(rises) * rate / double(to - from);
}

TEST(SoundTestModule, IsOnePatternOf768Seconds)
{
    // The timings below rest on this.
    std::vector<unsigned char> m = test_module();
    openmpt_module *mod = openmpt_module_create_from_memory2(m.data(), m.size(), openmpt_log_func_silent, nullptr,
                                                             openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mod, nullptr);
    EXPECT_NEAR(openmpt_module_get_duration_seconds(mod), module_seconds, 1e-6);
    openmpt_module_destroy(mod);
}

// A call made while the music sounds, at a point decided without racing the
// audio callback: the device's count is read, and the call made, with the
// audio lock held, so the callback cannot move on in between. A count in
// one of the windows [from + k * period, to + k * period), k = 0, 1, ...,
// frames after origin, is taken; a test thread that comes too late for one
// window waits for the next, since the test module loops. Returns the count
// at the call, or -1 if none came within 60 s. The call takes effect where
// the next buffer starts: at the count, or one buffer after it if the
// buffer rendered last was not yet written out.
template <typename Call>
long call_inside(const capture &cap, long origin, double from, double to, double period, int rate, Call call)
{
    const long a = long(from * rate), b = long(to * rate), p = long(period * rate);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        SDL_LockAudio();
        const long at = cap.frames_so_far(), c = at - origin;
        if (c >= a && c - (c - a) / p * p < b) {
            call();
            SDL_UnlockAudio();
            return at;
        }
        SDL_UnlockAudio();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// Where a call made at count `at` shows in the capture: the output stops
// within one buffer and the 10 ms fade after it.
const long device_buffer = 1024;

TEST(SoundOutput, PlaysLoopsAndFadesOut)
{
    temp_dir dir;
    capture cap(dir);
    const int rate = 44100;
    ASSERT_NE(FSOUND_Init(rate, 32, 0), 0);
    sound_module *song = FMUSIC_LoadSong(dir.file("loop.mod", test_module()).c_str());
    ASSERT_NE(song, nullptr);
    long start = cap.frames_so_far();
    ASSERT_NE(FMUSIC_PlaySong(song), 0);
    // Stop during the tone of a later pass than the first (the second runs
    // from 7.68 s to 13.44 s), well clear of its ends.
    signed char stop_result = 0;
    const long stopped = call_inside(cap, start, module_seconds + 0.8, module_seconds + cut_seconds - 0.3,
                                     module_seconds, rate, [&] { stop_result = FMUSIC_StopSong(song); });
    ASSERT_GE(stopped, 0) << "the device stalled";
    EXPECT_NE(stop_result, 0);
    ASSERT_TRUE(cap.wait_for_frames(stopped + rate / 2));
    FSOUND_Close();

    std::vector<int16_t> s = cap.samples();
    const int loud = 1000;
    long onset = first_frame_above(s, start, loud);
    ASSERT_GE(onset, 0);
    auto at = [&](double seconds) { return onset + long(seconds * rate); };

    // Both sides sound: channel 1 is panned left, channel 2 right.
    EXPECT_GT(peak(s, at(0.1), at(cut_seconds - 0.1), 0), 8000);
    EXPECT_GT(peak(s, at(0.1), at(cut_seconds - 0.1), 1), 8000);
    EXPECT_NEAR(frequency(s, at(0.5), at(2.5), rate), tone_hz, tone_hz * 0.01);

    // Tempo: the cut comes on row 48, and the loop back to row 0 follows the
    // end of the pattern with no gap.
    double quiet_middle = (cut_seconds + module_seconds) / 2;
    long cut = last_frame_above(s, at(quiet_middle), loud);
    EXPECT_NEAR(double(cut - onset) / rate, cut_seconds, 0.02);
    EXPECT_LT(peak(s, at(cut_seconds + 0.05), at(module_seconds - 0.05), 0), 50);
    long again = first_frame_above(s, at(quiet_middle), loud);
    EXPECT_NEAR(double(again - onset) / rate, module_seconds, 0.02);
    EXPECT_GT(peak(s, at(module_seconds + 0.1), at(module_seconds + 0.5), 0), 8000);

    // The stop takes effect at the call and fades over 10 ms instead of
    // cutting the wave; then silence.
    long end = last_frame_above(s, long(s.size() / 2), 0);
    EXPECT_GE(end, stopped);
    EXPECT_LE(end, stopped + device_buffer + rate / 100 + 1) << "the stop came late";
    int before = peak(s, end - rate / 20, end - rate / 50, 0);
    EXPECT_GT(before, 8000);
    EXPECT_LT(peak(s, end - rate / 500, end + 1, 0), before * 35 / 100);
    EXPECT_GE(long(s.size() / 2) - end, rate / 5) << "the device did not go on with silence";
}

TEST(SoundOutput, PlaysAgainFromTheStartAndFadesOnClose)
{
    temp_dir dir;
    capture cap(dir);
    const int rate = 44100;
    ASSERT_NE(FSOUND_Init(rate, 32, 0), 0);
    sound_module *song = FMUSIC_LoadSong(dir.file("again.mod", test_module()).c_str());
    ASSERT_NE(song, nullptr);
    long start = cap.frames_so_far();
    ASSERT_NE(FMUSIC_PlaySong(song), 0);
    // Stopped in the tone, before the cut at 5.76 s that going on would reach.
    signed char result = 0;
    const long stopped = call_inside(cap, start, 2.5, cut_seconds - 0.3, module_seconds, rate,
                                     [&] { result = FMUSIC_StopSong(song); });
    ASSERT_GE(stopped, 0) << "the device stalled";
    EXPECT_NE(result, 0);
    ASSERT_TRUE(cap.wait_for_frames(stopped + rate / 4));
    long restart = cap.frames_so_far();
    ASSERT_NE(FMUSIC_PlaySong(song), 0);
    // Closed in the tone again, after 3.8 s of the second start: the close
    // itself waits for the callback, so it follows the lock at once.
    const long closing = call_inside(cap, restart, 3.9, cut_seconds - 0.3, module_seconds, rate, [] {});
    ASSERT_GE(closing, 0) << "the device stalled";
    FSOUND_Close(); // still playing: the close fades it

    std::vector<int16_t> s = cap.samples();
    const int loud = 1000;
    long first = first_frame_above(s, start, loud);
    ASSERT_GE(first, 0);
    long first_end = last_frame_above(s, restart, 0);
    EXPECT_GE(first_end, stopped);
    EXPECT_LE(first_end, stopped + device_buffer + rate / 100 + 1) << "the stop came late";
    long second = first_frame_above(s, restart, loud);
    ASSERT_GE(second, 0);
    // The same music as the first time, sample for sample, and no sign of
    // the cut that going on from the stop would have reached.
    int diff = 0;
    for (long i = 0; i < rate / 2; ++i)
        for (int c = 0; c < 2; ++c)
            diff = std::max(diff, std::abs(int(s[2 * (first + i) + c]) - int(s[2 * (second + i) + c])));
    EXPECT_LE(diff, 2);
    EXPECT_GT(peak(s, second + long(3.4 * rate), second + long(3.8 * rate), 0), 8000);

    long end = last_frame_above(s, long(s.size() / 2), 0);
    EXPECT_GE(end, closing);
    int before = peak(s, end - rate / 20, end - rate / 50, 0);
    EXPECT_GT(before, 8000);
    EXPECT_LT(peak(s, end - rate / 500, end + 1, 0), before * 35 / 100);
    EXPECT_GE(long(s.size() / 2) - end, 1024) << "the device was closed before the fade had played";
}

TEST(SoundOutput, RendersAtTheRateItWasOpenedWith)
{
    // Not below 44.1 kHz: SDL here upsamples such rates on the way to the
    // device, so the capture would not be at the rate asked for.
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        temp_dir dir;
        capture cap(dir);
        ASSERT_NE(FSOUND_Init(rate, 32, 0), 0);
        sound_module *song = FMUSIC_LoadSong(dir.file("tone.mod", test_module()).c_str());
        ASSERT_NE(song, nullptr);
        long start = cap.frames_so_far();
        ASSERT_NE(FMUSIC_PlaySong(song), 0);
        ASSERT_TRUE(cap.wait_for_frames(start + long(1.5 * rate)));
        FSOUND_Close();
        std::vector<int16_t> s = cap.samples();
        long onset = first_frame_above(s, start, 1000);
        ASSERT_GE(onset, 0);
        EXPECT_NEAR(frequency(s, onset + rate / 4, onset + rate, rate), tone_hz, tone_hz * 0.01);
    }
}

TEST(SoundOutput, ModuleShorterThanABufferLoopsWithoutAGap)
{
    std::vector<unsigned char> m = one_tick_module();
    openmpt_module *mod = openmpt_module_create_from_memory2(m.data(), m.size(), openmpt_log_func_silent, nullptr,
                                                             openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mod, nullptr);
    ASSERT_LT(openmpt_module_get_duration_seconds(mod), 1024.0 / 44100);
    openmpt_module_destroy(mod);

    temp_dir dir;
    capture cap(dir);
    const int rate = 44100;
    ASSERT_NE(FSOUND_Init(rate, 32, 0), 0);
    sound_module *song = FMUSIC_LoadSong(dir.file("tick.mod", m).c_str());
    ASSERT_NE(song, nullptr);
    long start = cap.frames_so_far();
    ASSERT_NE(FMUSIC_PlaySong(song), 0);
    ASSERT_TRUE(cap.wait_for_frames(start + 2 * rate));
    FSOUND_Close();

    std::vector<int16_t> s = cap.samples();
    long onset = first_frame_above(s, start, 1000);
    ASSERT_GE(onset, 0);
    // The tone restarts every 20 ms; between restarts nothing may fall
    // quiet for longer than the wave's own passes through zero take.
    long quiet = 0, longest = 0;
    for (long i = onset; i < onset + long(1.5 * rate); ++i) {
        quiet = std::abs(int(s[2 * i])) < 200 ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    EXPECT_LT(longest, rate / 1000) << "a gap of " << longest << " frames";
    EXPECT_GT(peak(s, onset + long(1.4 * rate), onset + long(1.5 * rate), 0), 8000) << "stopped looping";
}

// Loads name on another thread, so that a load that blocks fails the test
// instead of hanging it; a FIFO's reader is then let go by opening and
// closing the FIFO's other end.
sound_module *load_or_give_up(const std::string &name)
{
    auto load = std::async(std::launch::async, [&] { return FMUSIC_LoadSong(name.c_str()); });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << name << ": the load blocked";
        int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    }
    return load.get();
}

// The test module with zeros after it up to size bytes, made sparse.
std::string padded_module(const temp_dir &dir, const char *name, off_t size)
{
    std::string path = dir.file(name, test_module());
    if (truncate(path.c_str(), size) != 0)
        ADD_FAILURE() << "cannot pad " << path;
    return path;
}

TEST(SoundLoad, RefusesWhatIsNotAModule)
{
    temp_dir dir;
    std::vector<unsigned char> good = test_module();
    std::vector<unsigned char> garbage(4096);
    uint32_t seed = 12345;
    for (unsigned char &b : garbage) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    std::filesystem::create_directory(dir.path + "/folder.mod");
    const std::string fifo = dir.path + "/fifo.mod", zero = dir.path + "/zero.mod";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);

    struct {
        const char *what;
        std::string name;
    } cases[] = {
        {"empty name", ""},
        {"missing file", dir.path + "/missing.mod"},
        {"empty file", dir.file("empty.mod", {})},
        {"random bytes", dir.file("garbage.mod", garbage)},
        {"cut inside the sample headers", dir.file("short.mod", {good.begin(), good.begin() + 600})},
        {"cut just before the signature ends", dir.file("nosig.mod", {good.begin(), good.begin() + 1083})},
        {"directory", dir.path + "/folder.mod"},
        {"a FIFO with no writer", fifo},
        {"a link to /dev/zero", zero},
        {"a module one byte past the limit", padded_module(dir, "big.mod", max_module_file_bytes + 1)},
    };
    ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
    for (const auto &c : cases)
        EXPECT_EQ(load_or_give_up(c.name), nullptr) << c.what;
    EXPECT_EQ(FMUSIC_LoadSong(nullptr), nullptr);
    EXPECT_NE(FMUSIC_LoadSong(dir.file("good.mod", good).c_str()), nullptr) << "the same output still loads a module";
    EXPECT_NE(FMUSIC_LoadSong(padded_module(dir, "largest.mod", max_module_file_bytes).c_str()), nullptr)
        << "a module as large as the limit";
    FSOUND_Close();
}

// Root reads whatever the mode bits say, so the load is tried as a user of
// no privileges, from a child process.
TEST(SoundLoad, RefusesAFileItMayNotRead)
{
    const uid_t nobody = 65534;
    if (geteuid() != 0) {
        temp_dir dir;
        std::string secret = dir.file("secret.mod", test_module());
        chmod(secret.c_str(), 0);
        ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
        EXPECT_EQ(FMUSIC_LoadSong(secret.c_str()), nullptr);
        FSOUND_Close();
        return;
    }
    temp_dir dir;
    chmod(dir.path.c_str(), 0755);
    std::string secret = dir.file("secret.mod", test_module());
    std::string open_file = dir.file("open.mod", test_module());
    chmod(secret.c_str(), 0);
    chmod(open_file.c_str(), 0644);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(3);
        if (!FSOUND_Init(44100, 32, 0))
            _exit(4);
        // The readable twin shows that the folder itself was within reach.
        const int status = FMUSIC_LoadSong(secret.c_str()) ? 1 : !FMUSIC_LoadSong(open_file.c_str()) ? 2 : 0;
        FSOUND_Close();
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "running as root and cannot become uid " << nobody;
    EXPECT_NE(WEXITSTATUS(status), 4) << "no audio output for uid " << nobody;
    EXPECT_NE(WEXITSTATUS(status), 1) << "loaded a file with no read permission";
    EXPECT_NE(WEXITSTATUS(status), 2) << "did not load a readable file as uid " << nobody;
}

// The device's buffer as the driver uses it: SDL's disk driver writes one
// whole buffer per request, so once it is closed its file holds a whole
// number of buffers (sizes between that are not whole numbers of 1024 were
// picked so a wrong size shows). A size the user sets in SDL_AUDIO_SAMPLES
// is used; anything that is not a whole number from 1 to 65535 leaves the
// layer's own choice, 1024 frames for a driver that writes to a file.
TEST(SoundOutput, TakesTheBufferSizeFromSDLAudioSamples)
{
    temp_dir dir;
    const std::string song_file = dir.file("song.mod", test_module());
    const struct {
        const char *value;  // null: not set
        long frames;
    } cases[] = {
        {nullptr, 1024}, {"1000", 1000}, {"3000", 3000}, {"8192", 8192}, {"0", 1024},
        {"70000", 1024}, {"-1000", 1024}, {"1000x", 1024}, {" 1000", 1024}, {"", 1024},
    };
    for (const auto &c : cases) {
        const std::string name = c.value ? std::string("\"") + c.value + "\"" : "not set";
        capture cap(dir);
        std::remove(cap.path.c_str());
        scoped_env samples("SDL_AUDIO_SAMPLES", c.value ? c.value : "");
        if (!c.value)
            unsetenv("SDL_AUDIO_SAMPLES");
        ASSERT_NE(FSOUND_Init(44100, 32, 0), 0) << name;
        sound_module *song = FMUSIC_LoadSong(song_file.c_str());
        ASSERT_NE(song, nullptr) << name;
        ASSERT_NE(FMUSIC_PlaySong(song), 0) << name;
        ASSERT_TRUE(cap.wait_for_frames(20 * 8192)) << name << ": the device stalled";
        FSOUND_Close();
        const long total = cap.frames_so_far();
        EXPECT_EQ(total % c.frames, 0) << "SDL_AUDIO_SAMPLES " << name << ": " << total << " frames";
        if (c.frames % 1024 != 0) {
            EXPECT_NE(total % 1024, 0) << "SDL_AUDIO_SAMPLES " << name << ": " << total << " frames";
        }
    }
}

TEST(SoundInit, FailsCleanlyWithoutADevice)
{
    temp_dir dir;
    std::string song_file = dir.file("song.mod", test_module());
    {
        scoped_env driver("SDL_AUDIODRIVER", "nonexistent-driver");
        EXPECT_EQ(FSOUND_Init(44100, 32, 0), 0);
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the failed start left SDL's audio up";
        EXPECT_EQ(FMUSIC_LoadSong(song_file.c_str()), nullptr);
        FSOUND_Close();
    }
    for (int rate : {0, -44100, 7999, 192001})
        EXPECT_EQ(FSOUND_Init(rate, 32, 0), 0) << rate;
    // Nothing stuck from the failures: a usable device opens as usual.
    ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
    EXPECT_NE(FMUSIC_LoadSong(song_file.c_str()), nullptr);
    FSOUND_Close();
}

TEST(SoundInit, SecondInitKeepsTheOpenOutput)
{
    temp_dir dir;
    ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
    sound_module *song = FMUSIC_LoadSong(dir.file("song.mod", test_module()).c_str());
    ASSERT_NE(song, nullptr);
    EXPECT_NE(FMUSIC_PlaySong(song), 0);
    EXPECT_NE(FSOUND_Init(22050, 32, 0), 0);
    EXPECT_NE(FMUSIC_StopSong(song), 0) << "the second init dropped the module";
    FSOUND_Close();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST(SoundInit, LeavesTheCallersVideoRunning)
{
    temp_dir dir;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
    sound_module *song = FMUSIC_LoadSong(dir.file("song.mod", test_module()).c_str());
    ASSERT_NE(song, nullptr);
    EXPECT_NE(FMUSIC_PlaySong(song), 0);
    EXPECT_NE(FMUSIC_StopSong(song), 0);
    FSOUND_Close();
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    SDL_Quit();
}

TEST(SoundInit, ClosesAfterTheCallerQuitSDL)
{
    temp_dir dir;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
    sound_module *song = FMUSIC_LoadSong(dir.file("song.mod", test_module()).c_str());
    ASSERT_NE(song, nullptr);
    EXPECT_NE(FMUSIC_PlaySong(song), 0);
    SDL_Quit(); // takes the device down under the playing module
    FSOUND_Close();
    ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
    EXPECT_NE(FMUSIC_LoadSong(dir.file("again.mod", test_module()).c_str()), nullptr);
    FSOUND_Close();
}

TEST(SoundLifecycle, RefusesHandlesItDoesNotHold)
{
    temp_dir dir;
    std::string song_file = dir.file("song.mod", test_module());
    EXPECT_EQ(FMUSIC_LoadSong(song_file.c_str()), nullptr) << "loaded with no output open";
    EXPECT_EQ(FMUSIC_PlaySong(nullptr), 0);
    EXPECT_EQ(FMUSIC_StopSong(nullptr), 0);
    FSOUND_Close();

    ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
    EXPECT_EQ(FMUSIC_PlaySong(nullptr), 0);
    EXPECT_EQ(FMUSIC_StopSong(nullptr), 0);
    sound_module *song = FMUSIC_LoadSong(song_file.c_str());
    ASSERT_NE(song, nullptr);
    EXPECT_NE(FMUSIC_PlaySong(song), 0);
    FSOUND_Close(); // without a stop, as after a failed video start
    EXPECT_EQ(FMUSIC_PlaySong(song), 0);
    EXPECT_EQ(FMUSIC_StopSong(song), 0);
    // The freed handle stays refused once a new output is open.
    ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
    EXPECT_EQ(FMUSIC_PlaySong(song), 0);
    EXPECT_EQ(FMUSIC_StopSong(song), 0);
    FSOUND_Close();
}

TEST(SoundLifecycle, SurvivesManyCyclesWhileTheCallbackRuns)
{
    temp_dir dir;
    std::string song_file = dir.file("song.mod", test_module());
    ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
    sound_module *other = FMUSIC_LoadSong(song_file.c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(FMUSIC_PlaySong(other), 0); // mixed under everything below
    for (int i = 0; i < 200; ++i) {
        sound_module *song = FMUSIC_LoadSong(song_file.c_str());
        ASSERT_NE(song, nullptr) << i;
        EXPECT_NE(FMUSIC_PlaySong(song), 0);
        if (i % 3 == 0) {
            EXPECT_NE(FMUSIC_PlaySong(song), 0); // restart while playing
        }
        if (i % 5 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NE(FMUSIC_StopSong(song), 0);
        EXPECT_NE(FMUSIC_StopSong(song), 0); // stop while fading
    }
    FSOUND_Close();

    for (int i = 0; i < 10; ++i) {
        ASSERT_NE(FSOUND_Init(44100, 32, 0), 0) << i;
        sound_module *song = FMUSIC_LoadSong(song_file.c_str());
        ASSERT_NE(song, nullptr);
        EXPECT_NE(FMUSIC_PlaySong(song), 0);
        if (i % 2) {
            EXPECT_NE(FMUSIC_StopSong(song), 0);
        }
        FSOUND_Close();
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// The disk driver with no delay calls back without a pause, so every call
// below meets a callback in progress: opening and closing the output,
// loading, starting, restarting and stopping modules, hundreds of times.
TEST(SoundLifecycle, CyclesAgainstACallbackThatNeverRests)
{
    temp_dir dir;
    std::string song_file = dir.file("song.mod", test_module());
    std::string tick_file = dir.file("tick.mod", one_tick_module());
    scoped_env driver("SDL_AUDIODRIVER", "disk");
    scoped_env sink("SDL_DISKAUDIOFILE", "/dev/null");
    scoped_env busy("SDL_DISKAUDIODELAY", "0");
    for (int i = 0; i < 200; ++i) {
        ASSERT_NE(FSOUND_Init(44100, 32, 0), 0) << i;
        sound_module *song = FMUSIC_LoadSong(song_file.c_str());
        sound_module *tick = FMUSIC_LoadSong(tick_file.c_str());
        ASSERT_NE(song, nullptr);
        ASSERT_NE(tick, nullptr);
        EXPECT_NE(FMUSIC_PlaySong(song), 0);
        EXPECT_NE(FMUSIC_PlaySong(tick), 0);
        if (i % 2) {
            EXPECT_NE(FMUSIC_StopSong(song), 0);
        }
        if (i % 3 == 0) {
            EXPECT_NE(FMUSIC_PlaySong(song), 0);
        }
        FSOUND_Close(); // with one or both still playing or fading
    }
    ASSERT_NE(FSOUND_Init(44100, 32, 0), 0);
    sound_module *song = FMUSIC_LoadSong(song_file.c_str());
    ASSERT_NE(song, nullptr);
    for (int i = 0; i < 300; ++i) {
        sound_module *other = FMUSIC_LoadSong(tick_file.c_str());
        ASSERT_NE(other, nullptr) << i;
        EXPECT_NE(FMUSIC_PlaySong(other), 0);
        EXPECT_NE(FMUSIC_PlaySong(song), 0);
        EXPECT_NE(FMUSIC_StopSong(other), 0);
        EXPECT_NE(FMUSIC_StopSong(song), 0);
    }
    FSOUND_Close();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// The show leaves through exit() without FSOUND_Close when its module does
// not load; the audio thread must not keep the process alive or crash it.
TEST(SoundExitDeathTest, ProcessEndsWithTheOutputStillOpen)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir dir;
    std::string song_file = dir.file("song.mod", test_module());
    // The disk driver with no delay keeps the audio thread always busy, so
    // an exit that pulls the audio code away under it crashes every time.
    capture cap(dir);
    scoped_env busy("SDL_DISKAUDIODELAY", "0");
    EXPECT_EXIT(
        {
            alarm(10); // a hang ends in SIGALRM, not in the expected status
            bool failed_as_expected = FSOUND_Init(44100, 32, 0) && !FMUSIC_LoadSong((dir.path + "/missing.mod").c_str());
            std::filesystem::remove_all(dir.path);
            std::exit(failed_as_expected ? 1 : 2);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            alarm(10);
            sound_module *song = FSOUND_Init(44100, 32, 0) ? FMUSIC_LoadSong(song_file.c_str()) : nullptr;
            bool playing = song && FMUSIC_PlaySong(song);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::filesystem::remove_all(dir.path);
            std::exit(playing ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

}
