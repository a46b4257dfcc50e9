// The show in a real window: an X server of its own (Xvfb, 640x480), the
// real binary on the generated assets, screenshots taken while it runs.
// The picture must sit at (64, 48), 512x384, with the bands around it left
// as the video mode gave them (black).

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "fixtures.h"
#include "run_show.h"
#include "x_server.h"
#include "xwd.h"

namespace {

std::string capture(const std::string &display)
{
    return output_of("DISPLAY=" + display + " xwd -root -silent");
}

TEST(Window, PictureCentredBandsUntouched)
{
    const std::string assets = make_temp_dir();
    const std::string generate = std::string(QB_ASSETS_BIN) + " '" + assets + "' >/dev/null";
    ASSERT_EQ(system(generate.c_str()), 0);

    int number = 0;
    const child_process server{start_x_server(&number, "640x480x24")};
    ASSERT_GT(server.pid, 0) << "cannot start Xvfb";
    const std::string display = ":" + std::to_string(number);

    // The spy writes its file when the first frame has been presented.
    const std::string scratch = make_temp_dir(), spy = scratch + "/presented";
    child_process show{fork()};
    if (show.pid == 0) {
        if (chdir(assets.c_str()) != 0)
            _exit(120);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // For a build with AddressSanitizer. Its fill byte for fresh memory
        // stays on, so black bands show that the show clears its screen.
        // Leaks are checked in the headless runs: here the X11 stack leaves
        // blocks of libdbus and of Mesa's swrast_dri.so, which is unloaded
        // before the check, so that no suppression could name it.
        const char *asan = getenv("ASAN_OPTIONS");
        // The spy comes before its runtime, and replaces nothing it intercepts.
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0:verify_asan_link_order=0").c_str(), 1);
        setenv("LD_PRELOAD", QB_SPY_LIB, 1);
        setenv("QB_SPY_FILE", spy.c_str(), 1);
        execl(QB_SHOW_BIN, "quellbrook", (char *)NULL);
        _exit(122);
    }

    // Start-up takes seconds in a sanitizer build; the bound only keeps a
    // show that never presents a frame from hanging the test.
    bool presented = false;
    for (int ms = 0; ms < 120000 && !presented; ms += 10) {
        presented = access(spy.c_str(), F_OK) == 0;
        if (!presented && waitpid(show.pid, NULL, WNOHANG) == show.pid) {
            show.pid = 0;
            break;
        }
        usleep(10 * 1000);
    }
    ASSERT_TRUE(presented) << "the show presented no frame";

    const char *keep = getenv("QB_SCREENSHOT_DIR");
    for (int i = 0; i < 3; i++) {
        if (i > 0)
            usleep(300 * 1000);  // later frames, for other pictures
        xwd_image shot;
        ASSERT_TRUE(read_xwd(capture(display), &shot));
        ASSERT_EQ(shot.w, 640);
        ASSERT_EQ(shot.h, 480);
        if (keep)
            write_xwd_png(shot, std::string(keep) + "/window-" + std::to_string(i) + ".png");
        std::set<uint32_t> inside;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) {
                const bool in_picture = x >= 64 && x < 576 && y >= 48 && y < 432;
                if (in_picture)
                    inside.insert(shot.at(x, y));
                else
                    ASSERT_EQ(shot.at(x, y), 0u) << "band pixel " << x << "," << y << " in shot " << i;
            }
        // A landscape, not a flat fill, fills the picture to its edges.
        EXPECT_GT(inside.size(), 200u) << "shot " << i;
        // Each outermost line of the picture is drawn: a picture placed a
        // pixel off would leave one of them black (and draw into a band).
        const struct {
            const char *edge;
            int x0, y0, dx, dy, n;
        } edges[] = {{"left", 64, 48, 0, 1, 384}, {"right", 575, 48, 0, 1, 384},
                     {"top", 64, 48, 1, 0, 512}, {"bottom", 64, 431, 1, 0, 512}};
        for (auto e : edges) {
            int lit = 0;
            for (int k = 0; k < e.n; k++)
                lit += shot.at(e.x0 + k * e.dx, e.y0 + k * e.dy) != 0;
            EXPECT_GT(lit, e.n / 4) << e.edge << " edge of the picture, shot " << i;
        }
    }

    kill(show.pid, SIGTERM);
    int status = 0;
    waitpid(show.pid, &status, 0);
    show.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    system(("rm -rf '" + assets + "' '" + scratch + "'").c_str());
}

}  // namespace
