// The paced player fullscreen on X servers of the sizes people have
// (Xvfb, no window manager), its picture read back from the server while
// the player is stopped: where it is and how large, and its pixels held to
// the show's own screen, composed here, scaled as the fill is defined:
// whole scales each pixel repeated, bit for bit; other scales the sharp
// fill to within a step, and neither plain linear nor nearest.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "fill_reference.h"
#include "fixtures.h"
#include "run_show.h"
#include "screens.h"
#include "sharp_fill.h"
#include "x_server.h"
#include "xwd.h"

namespace {

// The player on a display of that geometry (with openbox managing its
// windows if asked), stopped a second after its first screen, the root
// window read while it stands; w 0 if it failed.
xwd_image shot_of(const char *geometry, const std::string &args, std::string *err, bool managed = false)
{
    int number = 0;
    const child_process server{start_x_server(&number, geometry)};
    if (server.pid <= 0) {
        *err = "cannot start Xvfb";
        return {};
    }
    const std::string scratch = make_temp_dir(), display = "DISPLAY=:" + std::to_string(number);
    const std::string command =
        "cd '" + generated_assets() + "' || exit 1; " + (managed ? display + " openbox >/dev/null 2>&1 & wm=$!; sleep 1; " : "") +
        display + " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LD_PRELOAD='" +
        QB_SPY_LIB + "' QB_SPY_FILE='" + scratch + "/count' ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0:verify_asan_link_order=0\" " +
        QB_PACED_BIN + " " + args + " >/dev/null 2>'" + scratch + "/err' & p=$!; i=0; while [ ! -s '" + scratch +
        "/count' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; sleep 1; kill -STOP $p; " + display +
        " xwd -root -silent >'" + scratch + "/shot'; kill -CONT $p; kill -TERM $p; wait $p; s=$?; " +
        (managed ? "kill $wm; wait $wm; " : "") + "exit $s";
    const int status = system(command.c_str());
    *err = read_file(scratch + "/err");
    xwd_image shot;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read_xwd(read_file(scratch + "/shot"), &shot))
        shot = {};
    system(("rm -rf '" + scratch + "'").c_str());
    return shot;
}

// The show's screens as 0xRRGGBB words, composed here from the first on.
std::vector<std::vector<uint32_t>> screens_so_far;
const std::vector<uint32_t> &screen_number(size_t n)
{
    if (screens_so_far.empty()) {
        EXPECT_TRUE(start_show_in(generated_assets()));
        rewind_screens();
    }
    while (screens_so_far.size() <= n && next_screen()) {
        std::vector<uint32_t> words(size_t(screen_width) * screen_height);
        read_screen_bgr0(reinterpret_cast<uint8_t *>(words.data()));
        screens_so_far.push_back(words);
    }
    static const std::vector<uint32_t> none;
    return n < screens_so_far.size() ? screens_so_far[n] : none;
}

TEST(PacedFill, FullscreenFillsTheHeightSharpAndExactWhereWhole)
{
    const struct {
        const char *geometry;
        const char *args;
        fill_rect place;
        bool whole;
    } cases[] = {
        {"1280x800x24", "", {106, 0, 1067, 800}, false},
        {"1366x768x24", "", {171, 0, 1024, 768}, false},
        {"1920x1080x24", "", {240, 0, 1440, 1080}, false},
        // The picture alone: exactly 2x on 768 rows, 2.81x on 1080.
        {"1366x768x24", "--crop", {171, 0, 1024, 768}, true},
        {"1920x1080x24", "--crop", {240, 0, 1440, 1080}, false},
        // Whole scales only, centred.
        {"1920x1080x24", "--sharp", {320, 60, 1280, 960}, true},
    };
    for (const auto &c : cases) {
        const std::string name = std::string(c.geometry) + (*c.args ? " " : "") + c.args;
        SCOPED_TRACE(name);
        std::string err;
        const xwd_image shot = shot_of(c.geometry, c.args, &err);
        ASSERT_GT(shot.w, 0) << err;
        EXPECT_EQ(err, "");
        std::string png = name;
        for (char &ch : png)
            if (ch == ' ')
                ch = '_';
        save_screenshot(shot, "paced_" + png);
        const bool crop = std::string(c.args) == "--crop";
        const fill_rect part = crop ? fill_rect{64, 48, 512, 384} : fill_rect{0, 0, 640, 480};
        // Which screen it is: the one the program's own fill gives exactly.
        sharp_fill f = plan_fill(shot.w, shot.h, {crop, std::string(c.args) == "--sharp"});
        ASSERT_EQ(f.x, c.place.x);
        ASSERT_EQ(f.y, c.place.y);
        ASSERT_EQ(f.w, c.place.w);
        ASSERT_EQ(f.h, c.place.h);
        std::vector<uint32_t> room(shot.rgb.size());
        int n = 0;
        for (;; n++) {
            const std::vector<uint32_t> &s = screen_number(n);
            ASSERT_FALSE(s.empty()) << "the picture is none of the show's screens";
            std::fill(room.begin(), room.end(), 0);
            draw_fill(f, s.data(), screen_width, room.data(), shot.w);
            if (room == shot.rgb)
                break;
        }
        const std::vector<uint32_t> &s = screen_number(n);
        const auto against = [&](int by) { return difference(shot.rgb, reference_fill(s, shot.w, shot.h, c.place, part, by, by)); };
        if (c.whole) {
            EXPECT_EQ(against(-1).largest, 0) << "not each pixel repeated";
            continue;
        }
        const fill_difference sharp = against((c.place.w + part.w - 1) / part.w), linear = against(0), nearest = against(-1);
        printf("%s: screen %d, per channel against the sharp fill %.3f (largest %d), plain linear %.3f, nearest %.3f\n",
               name.c_str(), n, sharp.mean, sharp.largest, linear.mean, nearest.mean);
        EXPECT_LE(sharp.mean, 1.0);
        EXPECT_LE(sharp.largest, 2);
        EXPECT_GT(linear.mean, 4 * sharp.mean) << "as plain linear";
        EXPECT_GT(nearest.mean, 4 * sharp.mean) << "as nearest";
    }
}

// With a window manager (openbox, as the pace measurements use): the
// fullscreen window it manages holds the same picture.
TEST(PacedFill, FullscreenUnderAWindowManager)
{
    if (system("command -v openbox >/dev/null") != 0)
        GTEST_SKIP() << "openbox is not installed";
    for (const char *geometry : {"1366x768x24", "1920x1080x24"}) {
        SCOPED_TRACE(geometry);
        std::string err;
        const xwd_image shot = shot_of(geometry, "", &err, true);
        ASSERT_GT(shot.w, 0) << err;
        save_screenshot(shot, std::string("paced_managed_") + geometry);
        sharp_fill f = plan_fill(shot.w, shot.h, {});
        std::vector<uint32_t> room(shot.rgb.size());
        bool found = false;
        for (int n = 0; !found; n++) {
            const std::vector<uint32_t> &s = screen_number(n);
            ASSERT_FALSE(s.empty()) << "the picture is none of the show's screens, as filled";
            std::fill(room.begin(), room.end(), 0);
            draw_fill(f, s.data(), screen_width, room.data(), shot.w);
            found = room == shot.rgb;
        }
    }
}

}
