// What the sound layer learns from a real sound server about the music it
// holds ahead of the listener. Runs inside desktop_stack.sh (PipeWire with
// pipewire-pulse and a null sink); the server's own tool, pactl, is the
// second reader the answer is held to.
#include "run_show.h"
#include "server_link.h"
#include "sound.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The target buffer the server granted the stream of process pid, in bytes,
// as pactl lists it; -1 when it lists no such stream.
long listed_tlength(long pid)
{
    const std::string list = output_of("pactl list sink-inputs");
    const std::string owner = "application.process.id = \"" + std::to_string(pid) + "\"";
    const size_t at = list.find(owner);
    if (at == std::string::npos)
        return -1;
    const size_t next = list.find("Sink Input #", at);
    const size_t t = list.find("pulse.attr.tlength = \"", at);
    if (t == std::string::npos || (next != std::string::npos && t > next))
        return -1;
    return std::strtol(list.c_str() + t + 22, nullptr, 10);
}

bool on_a_server() { return getenv("QB_SINK") != nullptr; }

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!on_a_server())
            GTEST_SKIP() << "needs the sound server of desktop_stack.sh";
    }
};

TEST_F(SoundServer, NamesWhatItHoldsForThisProcessStream)
{
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    ASSERT_TRUE(FSOUND_Init(44100, 32, 0)) << SDL_GetError();
    const long granted = listed_tlength(getpid());
    const long held = server_hold_frames(44100);
    FSOUND_Close();
    ASSERT_GT(granted, 0) << "pactl lists no stream of this process";
    // 16-bit stereo: four bytes a frame. Less than the 500 ms the layer
    // asks for, which is why the layer asks what was granted.
    EXPECT_EQ(held, granted / 4);
    EXPECT_LT(held, 44100 / 2);
}

TEST_F(SoundServer, KnowsNothingOfAnotherProcessStream)
{
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        execlp("pacat", "pacat", "--playback", "/dev/zero", nullptr);
        _exit(127);
    }
    bool listed = false;
    for (int i = 0; i < 200 && !listed; ++i) {
        listed = listed_tlength(other) > 0;
        if (!listed)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const long held = server_hold_frames(44100);
    kill(other, SIGTERM);
    waitpid(other, nullptr, 0);
    ASSERT_TRUE(listed) << "pacat's stream never appeared";
    EXPECT_EQ(held, -1);
}

TEST_F(SoundServer, NoServerIsNoAnswer)
{
    const char *before = getenv("PULSE_SERVER");
    const std::string saved = before ? before : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/quellbrook-no-server", 1);
    const long held = server_hold_frames(44100);
    if (before)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    EXPECT_EQ(held, -1);
}

}
