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
#include "png_write.h"
#include "run_show.h"
#include "xwd.h"

namespace {

// Starts Xvfb on a display it picks itself; returns its pid and number.
pid_t start_x_server(int *display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               (char *)NULL);
        _exit(127);
    }
    close(fds[1]);
    // The number and its line feed come in two writes, and Xvfb dies if the
    // pipe is closed between them: read through to the line feed.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, NULL, 0);
        return -1;
    }
    *display = atoi(number.c_str());
    return pid;
}

std::string capture(const std::string &display)
{
    const std::string command = "DISPLAY=" + display + " xwd -root -silent";
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return std::string();
    std::string bytes = read_all(p);
    pclose(p);
    return bytes;
}

void save_png(const xwd_image &shot, const std::string &path)
{
    std::vector<uint8_t> rgb;
    for (uint32_t v : shot.rgb) {
        rgb.push_back((uint8_t)(v >> 16));
        rgb.push_back((uint8_t)(v >> 8));
        rgb.push_back((uint8_t)v);
    }
    write_png(path.c_str(), shot.w, shot.h, 3, rgb.data(), (size_t)shot.w * 3);
}

// Ends a child when the test leaves, also through a failed assertion: an X
// server left running would hold ctest's output open and hang the run.
struct child_process {
    pid_t pid;
    ~child_process()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, NULL, 0);
        }
    }
};

TEST(Window, PictureCentredBandsUntouched)
{
    const std::string assets = make_temp_dir();
    const std::string generate = std::string(QB_ASSETS_BIN) + " '" + assets + "' >/dev/null";
    ASSERT_EQ(system(generate.c_str()), 0);

    int number = 0;
    const child_process server{start_x_server(&number)};
    ASSERT_GT(server.pid, 0) << "cannot start Xvfb";
    const std::string display = ":" + std::to_string(number);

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
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        execl(QB_SHOW_BIN, "quellbrook", (char *)NULL);
        _exit(122);
    }

    const char *keep = getenv("QB_SCREENSHOT_DIR");
    for (int i = 0; i < 3; i++) {
        usleep(1500 * 1000);
        xwd_image shot;
        ASSERT_TRUE(read_xwd(capture(display), &shot));
        ASSERT_EQ(shot.w, 640);
        ASSERT_EQ(shot.h, 480);
        if (keep)
            save_png(shot, std::string(keep) + "/window-" + std::to_string(i) + ".png");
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
        int lit_edges = 0;
        for (auto [x, y] : {std::pair{64, 240}, {575, 240}, {320, 48}, {320, 431}})
            lit_edges += shot.at(x, y) != 0;
        EXPECT_GT(lit_edges, 0) << "shot " << i;
    }

    kill(show.pid, SIGTERM);
    int status = 0;
    waitpid(show.pid, &status, 0);
    show.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    system(("rm -rf '" + assets + "'").c_str());
}

}  // namespace
