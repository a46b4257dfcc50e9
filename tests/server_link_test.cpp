// What the sound layer's own connection learns from a real sound server
// about the music it holds ahead of the listener. Runs inside
// desktop_stack.sh (PipeWire's pipewire-pulse, or PulseAudio with
// QB_SOUND_SERVER=pulseaudio, and a null sink); the server's own tool,
// pactl, is the second reader the answer is held to.
#include "run_show.h"
#include "server_link.h"
#include "sound.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

// The stream of process pid as pactl lists it; "" when it lists none.
std::string listed_stream(long pid)
{
    const std::string list = output_of("pactl list sink-inputs");
    const size_t at = list.find("application.process.id = \"" + std::to_string(pid) + "\"");
    if (at == std::string::npos)
        return "";
    const size_t start = list.rfind("Sink Input #", at);
    const size_t next = list.find("Sink Input #", at);
    return list.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

long listed_number(const std::string &stream, const std::string &name)
{
    const size_t at = stream.find(name);
    return at == std::string::npos ? -1 : std::strtol(stream.c_str() + at + name.size(), nullptr, 10);
}

bool on_pulseaudio()
{
    const char *s = getenv("QB_SOUND_SERVER");
    return s && std::string(s) == "pulseaudio";
}

server_reading first_reading()
{
    server_reading r;
    for (int i = 0; i < 100 && r.kind == server_reading::none; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r = server_latest();
    }
    return r;
}

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!getenv("QB_SINK"))
            GTEST_SKIP() << "needs the sound server of desktop_stack.sh";
    }
};

// PipeWire names the target buffer it granted, less than the 500 ms the
// layer asks for; PulseAudio says what waits in the stream and the sink,
// from which the listener's place follows, moving on at the rate as the
// server's clock plays: read once at the start it would be a second off.
TEST_F(SoundServer, SaysWhatItHoldsForThisProcessStream)
{
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    ASSERT_TRUE(FSOUND_Init(44100, 32, 0)) << SDL_GetError();
    const server_reading first = first_reading();
    const std::string listed = listed_stream(getpid());
    // The server's first words come while the stream is only starting
    // (a busy machine had them 0.2 s off); the clock takes each new word
    // as it comes, so the pace is read between two later ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const server_reading settled = server_latest();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const server_reading later = server_latest();
    FSOUND_Close();
    ASSERT_NE(listed, "") << "pactl lists no stream of this process";
    if (!on_pulseaudio()) {
        ASSERT_EQ(first.kind, server_reading::target);
        // 16-bit stereo: four bytes a frame.
        EXPECT_EQ(first.queued, listed_number(listed, "pulse.attr.tlength = \"") / 4);
        EXPECT_LT(first.queued, 44100 / 2);
        return;
    }
    ASSERT_EQ(first.kind, server_reading::lag);
    ASSERT_EQ(later.kind, server_reading::lag);
    const double rate = (later.heard - settled.heard) / (later.at - settled.at);
    EXPECT_NEAR(rate, 44100, 44100 * 0.02) << "the listener moved on at " << rate << " frames a second";
    EXPECT_GT(later.at, steady_seconds() - 2.5);
}

// Another client of the server: command run by sh (exec'd, so the pid is
// its own), and whether listed(pid) came true within 5 s. -1 if no fork.
pid_t start_until_listed(const char *command, const std::function<bool(pid_t)> &seen, bool *listed)
{
    const pid_t child = fork();
    if (child == 0) {
        execlp("sh", "sh", "-c", command, nullptr);
        _exit(127);
    }
    *listed = false;
    for (int i = 0; child > 0 && i < 200 && !*listed; ++i) {
        *listed = seen(child);
        if (!*listed)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return child;
}

// What the layer reads half a second after it connects and starts watching
// a stream that writes nothing; false if it could not connect.
bool reading_after_half_a_second(server_reading *r)
{
    const std::atomic<unsigned long long> written{0};
    if (server_connect(3, nullptr) != server_ready)
        return false;
    server_watch(44100, &written);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    *r = server_latest();
    server_disconnect();
    return true;
}

TEST_F(SoundServer, KnowsNothingOfAnotherProcessStream)
{
    bool listed = false;
    const pid_t other = start_until_listed("exec pacat --playback /dev/zero",
                                           [](pid_t child) { return listed_stream(child) != ""; }, &listed);
    ASSERT_GE(other, 0);
    server_reading r;
    ASSERT_TRUE(reading_after_half_a_second(&r));
    kill(other, SIGTERM);
    waitpid(other, nullptr, 0);
    ASSERT_TRUE(listed) << "pacat's stream never appeared";
    EXPECT_EQ(r.kind, server_reading::none);
}

// A recorder asking short fragments makes PipeWire's whole graph run at
// short cycles, ours among them: the layer hears of it from the server's
// list of capture streams. PulseAudio names no graph latency, and says
// none.
TEST_F(SoundServer, HearsOfARecorderAskingShortCycles)
{
    // The layer's own PULSE_LATENCY_MSEC, set by an earlier case, would
    // stand over the recorder's ask.
    bool listed = false;
    const pid_t recorder = start_until_listed(
        "exec env -u PULSE_LATENCY_MSEC parec --latency-msec=5 >/dev/null",
        [](pid_t) { return output_of("pactl list short source-outputs") != ""; }, &listed);
    ASSERT_GE(recorder, 0);
    server_reading r;
    ASSERT_TRUE(reading_after_half_a_second(&r));
    const std::string said = output_of("pactl list source-outputs");
    kill(recorder, SIGTERM);
    waitpid(recorder, nullptr, 0);
    ASSERT_TRUE(listed) << "parec's stream never appeared";
    if (on_pulseaudio()) {
        EXPECT_EQ(r.others_latency, 0);
        return;
    }
    EXPECT_GT(r.others_latency, 0) << said;
    EXPECT_LE(r.others_latency, 0.02) << said;
}

TEST_F(SoundServer, NoServerIsNoAnswer)
{
    const char *before = getenv("PULSE_SERVER");
    const std::string saved = before ? before : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/quellbrook-no-server", 1);
    const server_answer a = server_connect(3, nullptr);
    if (before)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    EXPECT_EQ(a, server_absent);
}

// A server that goes away mid-show gets one line, naming it; the music
// stops until a server answers again, the caller plays on. Last here, since it ends the server.
TEST_F(SoundServer, ServerGoneIsSaidOnce)
{
    if (!on_pulseaudio())
        GTEST_SKIP() << "pactl ends a PulseAudio server; PipeWire's pulse server does not take the request";
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    ASSERT_TRUE(FSOUND_Init(44100, 32, 0)) << SDL_GetError();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(system("pactl exit"), 0);
    server_reading r;
    for (int i = 0; i < 100 && !r.lost; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r = server_latest();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    FSOUND_Close();
    EXPECT_TRUE(r.lost);
    EXPECT_NE(said.find(": the sound server at " + std::string(getenv("PULSE_SERVER")) +
                        " went away; playing on silent; the music comes back when the server does\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}
