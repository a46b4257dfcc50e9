// The paced player: its screens are the show's own, in every pass, and a
// whole run in a real window follows the music that SDL's disk driver takes.
// The music's clock is driven by the test in the first case; in the whole
// run it is the real device's, so only what cannot depend on the machine's
// load is asserted (order, pixels, the music's end), never times.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "globals.h"
#include "pace.h"
#include "run_show.h"
#include "screen_hash.h"
#include "screens.h"
#include "x_server.h"
#include "xwd.h"

namespace {

// The show's own start-up on the dummy driver, once per process.
void start_show_headless()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    ASSERT_TRUE(start_show_in(generated_assets()));
}

// The show's screens as the show itself presents them, frame by frame.
const std::vector<uint64_t> &show_screens()
{
    static std::vector<uint64_t> hashes;
    if (hashes.empty()) {
        start_show_headless();
        rewind_screens();
        while (next_screen())
            hashes.push_back(screen_rgb_hash(screen));
    }
    return hashes;
}

// A music clock that moves unevenly: the test's own, stepped by waits and
// by composing, now and then jumping ahead as a busy machine would.
double clock_ms;
unsigned step;
int passes;
struct shown_screen {
    int pass, screen;
    uint64_t hash;
};
std::vector<shown_screen> shown;

double heard() { return clock_ms; }
bool compose()
{
    // A fixed, uneven sequence of costs: mostly quick, sometimes far over
    // a screen's 33 ms.
    step = step * 1103515245u + 12345u;
    const unsigned r = (step >> 16) % 100;
    clock_ms += r < 90 ? 2 : r < 97 ? 40 : 400;
    return next_screen();
}
void show() { shown.push_back({passes, screens_composed() - 1, screen_rgb_hash(screen)}); }
bool end_request() { return passes == 1 && screens_composed() >= 300; }
void wait(double ms) { clock_ms += ms; }
void again()
{
    passes++;
    clock_ms = 0;
    rewind_screens();
}

TEST(PacedScreens, ShownAreTheShowsScreensInEveryPass)
{
    const std::vector<uint64_t> &want = show_screens();
    ASSERT_EQ(want.size(), size_t(screen_count));
    clock_ms = 0, step = 1, passes = 0;
    shown.clear();
    rewind_screens();
    const pace_hooks hooks = {heard, compose, show, end_request, wait, again};
    EXPECT_EQ(run_paced(hooks, true), pace_end_requested);
    EXPECT_EQ(passes, 1);
    int skipped = 0, in_second_pass = 0;
    for (size_t i = 0; i < shown.size(); i++) {
        const shown_screen &s = shown[i];
        ASSERT_EQ(s.hash, want[s.screen]) << "pass " << s.pass << " screen " << s.screen;
        if (i > 0 && shown[i - 1].pass == s.pass)
            skipped += s.screen - shown[i - 1].screen - 1;
        in_second_pass += s.pass == 1;
    }
    // The uneven clock made some screens late: those were composed, not shown.
    EXPECT_GT(skipped, 0);
    EXPECT_GT(in_second_pass, 100);
}

// On assets whose screens keep part of the frames before, the loop's
// rewind must give the first pass's screens again, or the second pass
// would blend over the end of the first.
TEST(PacedScreens, LoopRewindsAScreenThatKeepsEarlierFrames)
{
    show_screens();  // the generated assets' screens, for the other cases
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(use_blending_assets(dir));
    std::vector<uint64_t> want;
    rewind_screens();
    for (int n = 0; n < 40 && next_screen(); n++)
        want.push_back(screen_rgb_hash(screen));

    // Two passes of the loop, the first ended early by a jump of the music
    // to its end.
    clock_ms = 0, step = 1, passes = 0;
    shown.clear();
    rewind_screens();
    const pace_hooks hooks = {heard, [] { clock_ms += screens_composed() == 40 ? 200000 : 0; return next_screen(); },
                              show, [] { return passes == 1 && screens_composed() >= 40; }, wait, again};
    EXPECT_EQ(run_paced(hooks, true), pace_end_requested);
    int compared = 0;
    for (const shown_screen &s : shown)
        if (s.screen < 40) {
            ASSERT_EQ(s.hash, want[s.screen]) << "pass " << s.pass << " screen " << s.screen;
            compared += s.pass == 1;
        }
    EXPECT_GE(compared, 39);
    system(("rm -rf '" + dir + "'").c_str());
}

struct option_case {
    std::vector<std::string> args;
    int status;
    std::string out_has, err_has;
};

std::string quoted(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args)
        s += " '" + a + "'";
    return s;
}

// --help tells the player's own options (where --help and --version stand,
// what they answer and every usage mistake are cli_test.cpp's table, with
// every program's).
TEST(PacedProgram, OptionsAndTheirMistakes)
{
    const option_case cases[] = {
        {{"--help"}, 0, "  --sharp      fullscreen in square pixels", ""},
        {{"--help"}, 0, "  --window-id ID  draws into that window", ""},
    };
    const std::string scratch = make_temp_dir();
    for (const option_case &c : cases) {
        SCOPED_TRACE(quoted(c.args));
        const std::string command = "cd '" + generated_assets() + "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                                    QB_PACED_BIN + quoted(c.args) + " >'" + scratch + "/out' 2>'" + scratch + "/err'";
        const int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        const std::string out = read_file(scratch + "/out"), err = read_file(scratch + "/err");
        EXPECT_NE(out.find(c.out_has), std::string::npos) << out;
        EXPECT_EQ(out.find("fmod"), std::string::npos) << out;
        if (c.err_has.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
    system(("rm -rf '" + scratch + "'").c_str());
}

// Every line the player says begins with its own name, the launcher's when
// the launcher runs it: the show's start-up says the player's failures in
// it too (no sound, no module, no display), not in the show's own name.
TEST(PacedProgram, SpeaksInItsOwnName)
{
    const std::string empty = make_temp_dir(), scratch = make_temp_dir();
    const struct {
        const char *failure;
        std::string dir, env;
        const char *err_has;
    } failures[] = {
        {"no display", generated_assets(), "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy", "no display"},
        {"no sound", generated_assets(), "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=quellbrook-none", "the sound output did not open"},
        {"no module", empty, "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy", "make run"},
    };
    for (const char *as : {"", "quellbrook"})
        for (const auto &f : failures) {
            SCOPED_TRACE(std::string(f.failure) + (*as ? " launched as " : " run bare") + as);
            const std::string name = *as ? as : "quellbrook-paced";
            const std::string command = "cd '" + f.dir + "' && QB_LAUNCHED_AS='" + as + "' " + f.env + " " +
                                        QB_PACED_BIN + " >/dev/null 2>'" + scratch + "/err'";
            const int status = system(command.c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            const std::string err = read_file(scratch + "/err");
            EXPECT_NE(err.find(f.err_has), std::string::npos) << err;
            std::istringstream lines(err);
            for (std::string line; std::getline(lines, line);)
                EXPECT_EQ(line.rfind(name + ": ", 0), 0u) << line;
        }
    system(("rm -rf '" + empty + "' '" + scratch + "'").c_str());
}

// A window as large as the desktop holds in whole scales: without --scale
// the largest that fits (at least 1), with one too large a one-line word and
// the largest that fits, with one that fits exactly that. On a desktop
// smaller than the show, the largest window that fits whole, the whole
// picture scaled down in it. The window's size is read off the X server
// once the first screen is on the display, and where the picture must be
// scaled down, where it lies on a screenshot.
TEST(PacedWindow, FitsTheDesktop)
{
#ifdef QB_EMULATED
    GTEST_SKIP() << "the window's size is read with the spy preloaded into a program run directly";
#endif
    const struct {
        const char *desktop;
        std::vector<std::string> args;
        const char *window;   // its size, "+X+Y" where it must be too; "" not looked at
        const char *err_has;  // "" for nothing on stderr
        double picture_scale = 0;  // the picture's (64, 48, 512x384) scaled so; 0 not looked at
    } cases[] = {
        {"1920x1080x24", {"--window"}, "1280x960", ""},
        {"1366x768x24", {"--window"}, "640x480", ""},
        {"2560x1440x24", {"--window"}, "1920x1440", ""},
        {"1920x1080x24", {"--window", "--scale", "1"}, "640x480", ""},
        {"1920x1080x24", {"--window", "--scale", "8"}, "1280x960",
         "quellbrook-paced: --scale 8: a 5120x3840 window does not fit the desktop; scale 2 instead\n"},
        {"1366x768x24", {"--window", "--scale", "2"}, "640x480", "--scale 2: a 1280x960 window does not fit"},
        // Smaller than the show: no whole scale fits; the largest window
        // that fits whole, from the top left corner, also over a --scale.
        {"600x400x24", {"--window"}, "533x400+0+0", "quellbrook-paced: the desktop is 600x400, smaller than the show's 640x480: a 533x400 window, the picture scaled down to fit\n", 400.0 / 480},
        {"320x240x24", {"--window"}, "320x240+0+0", "quellbrook-paced: the desktop is 320x240, smaller than the show's 640x480: a 320x240 window, the picture scaled down to fit\n", 0.5},
        {"320x240x24", {"--window", "--scale", "2"}, "320x240+0+0", "the desktop is 320x240, smaller than"},
        // Fullscreen on an X server without a window manager, as a kiosk
        // has: the window covers the display all the same.
        {"1024x768x24", {}, "1024x768+0+0", ""},
        {"1024x768x24", {"--sharp"}, "1024x768+0+0", ""},
        {"320x240x24", {"--sharp"}, "320x240+0+0", "--sharp: the display is 320x240, smaller than the show's 640x480: the picture is scaled down to fit instead\n"},
    };
    const std::string scratch = make_temp_dir();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + quoted(c.args));
        int number = 0;
        const child_process server{start_x_server(&number, c.desktop)};
        ASSERT_GT(server.pid, 0) << "cannot start Xvfb";
        const std::string display = "DISPLAY=:" + std::to_string(number);
        std::remove((scratch + "/count").c_str());
        const std::string command =
            "cd '" + generated_assets() + "' && " + display + " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LD_PRELOAD='" +
            QB_SPY_LIB + "' QB_SPY_FILE='" + scratch + "/count' ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0:verify_asan_link_order=0\" " +
            QB_PACED_BIN + quoted(c.args) + " >/dev/null 2>'" + scratch +
            "/err' & p=$!; i=0; while [ ! -s '" + scratch + "/count' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; " +
            display + " xwininfo -root -tree >'" + scratch + "/tree'; " + display + " xwd -root -silent >'" + scratch +
            "/shot'; kill -TERM $p; wait $p";
        const int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(scratch + "/err");
        const std::string tree = read_file(scratch + "/tree");
        const size_t line = tree.find("(\"quellbrook-paced\"");
        ASSERT_NE(line, std::string::npos) << tree;
        std::istringstream geometry(tree.substr(tree.find(')', line) + 1));
        std::string size;
        geometry >> size;
        const std::string want = c.window;
        if (!want.empty())
            EXPECT_EQ(want.find('+') == std::string::npos ? size.substr(0, size.find('+')) : size, want);
        if (c.picture_scale > 0) {
            // The picture's box, lit, in black bands: cut out of the show's
            // screen instead of scaled, its left and top bands would be
            // 64 and 48 pixels wide.
            xwd_image shot;
            ASSERT_TRUE(read_xwd(read_file(scratch + "/shot"), &shot));
            int left = shot.w, top = shot.h, right = -1, bottom = -1;
            for (int y = 0; y < shot.h; y++)
                for (int x = 0; x < shot.w; x++)
                    if (shot.at(x, y) != 0) {
                        left = std::min(left, x), right = std::max(right, x);
                        top = std::min(top, y), bottom = std::max(bottom, y);
                    }
            const double k = c.picture_scale;
            EXPECT_NEAR(left, 64 * k, 2);
            EXPECT_NEAR(top, 48 * k, 2);
            EXPECT_NEAR(right + 1, 576 * k, 2);
            EXPECT_NEAR(bottom + 1, 432 * k, 2);
        }
        const std::string err = read_file(scratch + "/err");
        if (*c.err_has) {
            EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    system(("rm -rf '" + scratch + "'").c_str());
}

// The whole show in a real window on its own X server, its sound taken by
// SDL's disk driver, at about the pace of real time but by the driver's own
// clock. Every screen that went to the display is the show's screen of that
// number, in order; the music is heard to the end of the last screen.
// Under the sanitizers the run is ended by SIGTERM 20 s in: the player's
// code there is the same on every screen, and the plain build's run of this
// test plays the show to its end.
TEST(PacedWindow, WholeRunFollowsTheMusic)
{
#ifdef QB_SANITIZED
    const int end_after_s = 20;
#else
    const int end_after_s = 0;
#endif
    int number = 0;
    const child_process server{start_x_server(&number, "1280x1024x24")};
    ASSERT_GT(server.pid, 0) << "cannot start Xvfb";
    const std::string scratch = make_temp_dir();
    const std::string log = scratch + "/presented.log", audio = scratch + "/audio.raw";
    child_process player{fork()};
    if (player.pid == 0)
        exec_in_window(QB_PACED_BIN, {"--window"}, generated_assets(), ":" + std::to_string(number), scratch);
    // The show's own screens are composed while the player plays.
    std::thread ender;
    if (end_after_s)
        ender = std::thread([pid = player.pid, end_after_s] {
            sleep(end_after_s);
            kill(pid, SIGTERM);
        });
    const std::vector<uint64_t> &want = show_screens();
    if (ender.joinable())
        ender.join();
    int status = 0;
    waitpid(player.pid, &status, 0);
    player.pid = 0;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << read_file(scratch + "/err");
    EXPECT_EQ(read_file(scratch + "/out"), "fmod.\nbiisi.\n");

    const std::vector<spy_presentation> seen = read_spy_log(log);
    ASSERT_FALSE(seen.empty());
    // Each presentation is a screen of the show, later than the one before.
    int last = -1;
    for (const spy_presentation &p : seen) {
        const auto at = std::find(want.begin() + (last + 1), want.end(), p.hash);
        ASSERT_NE(at, want.end()) << "presentation " << p.number << " is no later screen of the show than "
                                  << last;
        last = int(at - want.begin());
    }
    printf("%zu of %d screens shown\n", seen.size(), screen_count);

    // The music, from its first sound to its fade, spans the show: from
    // screen 0 to the end of screen 3333, and stops there.
    const std::string sound = read_file(audio);
    const size_t frames = sound.size() / 4;
    const int16_t *s = reinterpret_cast<const int16_t *>(sound.data());
    size_t first = 0, end = frames;
    while (first < frames && s[2 * first] == 0 && s[2 * first + 1] == 0)
        first++;
    while (end > first && s[2 * end - 2] == 0 && s[2 * end - 1] == 0)
        end--;
    const double span_ms = (end - first) * 1000.0 / 44100;
    printf("music heard for %.1f ms\n", span_ms);
    if (end_after_s) {
        EXPECT_GT(span_ms, 1000);
        EXPECT_LT(span_ms, end_after_s * 1000);
    } else {
        EXPECT_GE(span_ms, 110022 - 33);
        EXPECT_LE(span_ms, 110022 + 200);
    }
    system(("rm -rf '" + scratch + "'").c_str());
}

}  // namespace
