// The show drawn into windows that others own: by a real xscreensaver
// daemon on an X server of the test's own, from the staged install, and in
// a window the test makes and resizes itself. Every picture read back is
// held to the show's own screens, composed here in-process, at the scale
// and place the window's size calls for.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "fixtures.h"
#include "png_write.h"
#include "run_show.h"
#include "screens.h"
#include "sharp_fill.h"
#include "x_server.h"
#include "xwd.h"

namespace {

const std::string stage = QB_STAGE_DIR;
const std::string data = stage + "/usr/share/games/quellbrook";
const int nobody = 65534;

double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// FNV-1a over each pixel's 0xRRGGBB, row by row.
template <typename rgb_at>
uint64_t rgb_hash(int w, int h, rgb_at at)
{
    uint64_t hash = 14695981039346656037ull;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            hash ^= at(x, y);
            hash *= 1099511628211ull;
        }
    return hash;
}

// The show's screens, composed here by the show's own code as far as a
// look needs them, as hashes of the picture the sharp fill draws of each
// into a window of each size looked at (in 16-bit pixels: red in the top 5
// bits, green in the next 6, blue in the last 5, the top bits of each
// colour). A size first looked at late has the screens composed again
// from the first. A program started ms ago has shown no screen later than
// ms / 33 (its music starts after its start-up): looks compose no further,
// with a second to spare, so that a picture that is none of them costs no
// more than the time the program has run.
struct window_kind {
    int w, h, depth;
};
std::vector<window_kind> kinds;
std::vector<std::vector<uint64_t>> screens;  // by kind, by screen number

uint32_t in_16_bits(uint32_t v) { return (v >> 19 & 0x1f) << 11 | (v >> 10 & 0x3f) << 5 | (v >> 3 & 0x1f); }

void compose_until(int count)
{
    static std::vector<uint32_t> screen_rgb(size_t(screen_width) * screen_height);
    static std::vector<uint32_t> room;
    static bool started = false;
    if (!started) {
        ASSERT_TRUE(start_show_in(data));
        started = true;
    }
    if (screens.back().size() < screens.front().size())
        for (std::vector<uint64_t> &known : screens)
            known.clear();
    if (screens.front().empty())
        rewind_screens();
    // B, G, R, 0 in memory: 0xRRGGBB as a word on this little-endian machine.
    while (int(screens.front().size()) < count && next_screen()) {
        read_screen_bgr0(reinterpret_cast<uint8_t *>(screen_rgb.data()));
        for (size_t k = 0; k < kinds.size(); k++) {
            sharp_fill f = plan_fill(kinds[k].w, kinds[k].h, {});
            room.assign(size_t(f.w) * f.h, 0);
            f.x = f.y = 0;
            draw_fill(f, screen_rgb.data(), screen_width, room.data(), f.w);
            const bool sixteen = kinds[k].depth == 16;
            screens[k].push_back(rgb_hash(f.w, f.h, [&](int x, int y) {
                const uint32_t v = room[size_t(y) * f.w + x];
                return sixteen ? in_16_bits(v) : v;
            }));
        }
    }
}

// The kind's number, counted in from here on.
size_t kind_of(int w, int h, int depth)
{
    for (size_t k = 0; k < kinds.size(); k++)
        if (kinds[k].w == w && kinds[k].h == h && kinds[k].depth == depth)
            return k;
    kinds.push_back({w, h, depth});
    screens.emplace_back();
    return kinds.size() - 1;
}

// The first screen from number from on whose picture's hash that is in a
// window of that kind, among those a program started at started_ms can
// have shown; -1 if none.
int screen_with(uint64_t hash, size_t kind, int from, double started_ms)
{
    const int latest = std::min(int((now_ms() - started_ms) / screen_ms) + 30, screen_count - 1);
    compose_until(latest + 1);
    const std::vector<uint64_t> &known = screens[kind];
    for (int n = std::max(from, 0); n <= latest && n < int(known.size()); n++)
        if (known[n] == hash)
            return n;
    return -1;
}

// The window's pixels as the server keeps them: 0xRRGGBB at depth 24.
xwd_image grab(Display *d, Window w, int *depth = nullptr)
{
    xwd_image shot;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a))
        return shot;
    if (depth)
        *depth = a.depth;
    XImage *image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image)
        return shot;
    shot.w = a.width, shot.h = a.height;
    for (int y = 0; y < shot.h; y++)
        for (int x = 0; x < shot.w; x++)
            shot.rgb.push_back(uint32_t(XGetPixel(image, x, y)) & 0xffffff);
    XDestroyImage(image);
    return shot;
}

// Into QB_SCREENSHOT_DIR, when it is set, as name.png.
void save_png(const xwd_image &shot, const std::string &name)
{
    const char *dir = getenv("QB_SCREENSHOT_DIR");
    if (!dir || shot.w == 0)
        return;
    std::vector<uint8_t> rgb;
    for (uint32_t v : shot.rgb)
        rgb.insert(rgb.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    write_png((std::string(dir) + "/" + name + ".png").c_str(), shot.w, shot.h, 3, rgb.data(), size_t(shot.w) * 3);
}

// Which of the show's screens, from number from on, the shot holds as the
// sharp fill draws it into a window of the shot's size, black all around,
// shown by a program started at started_ms; -1, with why, if none.
int screen_in(const xwd_image &shot, std::string *why, double started_ms, int from = 0, int depth = 24)
{
    const sharp_fill f = plan_fill(shot.w, shot.h, {});
    for (int y = 0; y < shot.h; y++)
        for (int x = 0; x < shot.w; x++) {
            const bool inside = x >= f.x && x < f.x + f.w && y >= f.y && y < f.y + f.h;
            if (!inside && shot.at(x, y) != 0) {
                *why = "not black around the picture at " + std::to_string(x) + "," + std::to_string(y);
                return -1;
            }
        }
    const uint64_t hash = rgb_hash(f.w, f.h, [&](int x, int y) { return shot.at(f.x + x, f.y + y); });
    const int n = screen_with(hash, kind_of(shot.w, shot.h, depth), from, started_ms);
    if (n < 0)
        *why = "the picture is none of the show's screens, as filled, from " + std::to_string(from) + " on";
    return n;
}

// Grabs the window until it holds one of the show's screens at its size's
// scale and place, for up to ten seconds (start-up under a sanitizer is
// slow); the screen's number, or -1 with the last reason.
int wait_for_screen(Display *d, Window w, std::string *why, double started_ms)
{
    xwd_image last;
    for (double start = now_ms(); now_ms() - start < 10000; usleep(50 * 1000)) {
        int depth = 0;
        const xwd_image shot = grab(d, w, &depth);
        if (shot.w == 0) {
            *why = "the window could not be read";
            continue;
        }
        const int n = screen_in(shot, why, started_ms, 0, depth);
        if (n >= 0)
            return n;
        last = shot;
    }
    save_png(last, "failed");
    return -1;
}

std::string quoted(const std::vector<std::string> &words)
{
    std::string s;
    for (const std::string &w : words)
        s += (s.empty() ? "'" : " '") + w + "'";
    return s;
}

bool become(int uid)
{
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// Starts argv with env over this process's, as uid unless -1, its output
// into log; its pid.
pid_t start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int uid,
            const std::string &log)
{
    fflush(stdout);  // or the child writes what this process has buffered
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        if (!log.empty() && (!freopen(log.c_str(), "a", stdout) || !freopen(log.c_str(), "a", stderr)))
            _exit(121);
        if (uid >= 0 && !become(uid))
            _exit(123);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(122);
    }
    return pid;
}

int status_of(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to ms for pid to end; false, with the process killed, if it
// did not. status: its exit status, -1 for none.
bool ends_within(pid_t pid, double ms, int *status)
{
    int raw = 0;
    bool ended = false;
    for (const double start = now_ms(); !ended && now_ms() - start < ms; usleep(ended ? 0 : 2000))
        ended = waitpid(pid, &raw, WNOHANG) == pid;
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return ended;
}

// Processes whose command line holds text, on the X display given.
int processes_with(const std::string &text, const std::string &display)
{
    int n = 0;
    DIR *proc = opendir("/proc");
    while (dirent *e = proc ? readdir(proc) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::string line = read_file(std::string("/proc/") + e->d_name + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        // Other tests run the same staged install at the same time, each
        // on a display of its own: only this display's count.
        // (":5" or, as xscreensaver hands it on, ":5.0").
        const std::string environment = '\0' + read_file(std::string("/proc/") + e->d_name + "/environ");
        const std::string entry = std::string(1, '\0') + "DISPLAY=" + display;
        const size_t at = environment.find(entry);
        const char after = at == std::string::npos ? 'x' : environment[at + entry.size()];
        n += line.find(text) != std::string::npos && (after == '\0' || after == '.');
    }
    if (proc)
        closedir(proc);
    return n;
}

std::string asan_options()
{
    // Xlib's and SDL's blocks alive at exit are not this program's leaks.
    const char *asan = getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
}

// The real daemon from Debian, with settings of its own that run the staged
// program as its one screensaver. Activated, it shows the show by the
// sharp fill (1333x1000 on 1400x1000), centred, black around;
// deactivated, the program is gone within a second. The daemon refuses to
// run as root: then it runs as nobody, with a copy of the install in a
// folder that nobody can reach (the build folder may be out of its reach).
TEST(Screensaver, ActivatedShowsTheShowDeactivatedEndsIt)
{
    ASSERT_EQ(system("command -v xscreensaver xscreensaver-command >/dev/null"), 0)
        << "xscreensaver is not installed (make test installs it)";
    const bool as_root = geteuid() == 0;
    const std::string scratch = make_temp_dir(), home = scratch + "/home", install = scratch + "/install";
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    const std::string copy = "mkdir '" + home + "' '" + install + "' && cp -a '" + stage + "/usr' '" + install + "/'";
    ASSERT_EQ(system(copy.c_str()), 0);
    const std::string program = install + "/usr/libexec/xscreensaver/quellbrook";
    ASSERT_TRUE(write_file(home + "/.xscreensaver",
                           "mode: one\nselected: 0\nlock: False\nfade: False\nunfade: False\nsplash: False\n"
                           "dpmsEnabled: False\ntimeout: 1:00:00\nprograms: \\\n  " + program + " --root \\n\\\n\n"));
    const int uid = as_root ? nobody : -1;
    if (as_root) {
        ASSERT_EQ(chown(home.c_str(), nobody, nobody), 0);
    }

    int number = 0;
    const child_process server{start_x_server(&number, "1400x1000x24")};
    ASSERT_GT(server.pid, 0) << "cannot start Xvfb";
    const std::string display = ":" + std::to_string(number), log = scratch + "/log";
    const std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + home, asan_options()};
    const auto command = [&](const char *what) {
        return status_of(start({"xscreensaver-command", what}, env, uid, scratch + "/command"));
    };
    // The daemon answers once it is up: in a tenth of a second, as a rule.
    // Now and then (one start in six at worst, on a machine shared with
    // other test runs and their X servers) it ends at once with status 1
    // and no word after its first lines, for a reason not found; it is then
    // started again, up to three times in all. Nothing of the program under
    // test runs before it answers.
    child_process daemon{0};
    bool up = false;
    const double started = now_ms();
    for (int attempt = 1; attempt <= 3 && !up; attempt++) {
        daemon.pid = start({"xscreensaver", "-no-splash", "-verbose"}, env, uid, log);
        int status = 0;
        bool ended = false;
        while (!up && !ended && now_ms() - started < 30000) {
            up = command("-time") == 0;
            ended = waitpid(daemon.pid, &status, WNOHANG) == daemon.pid;
            usleep(up ? 0 : 50 * 1000);
        }
        if (ended) {
            printf("the daemon ended at once, status %d (attempt %d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                   attempt);
            daemon.pid = 0;
        }
    }
    ASSERT_TRUE(up) << read_file(log) << read_file(scratch + "/command");
    printf("the daemon answered after %.0f ms\n", now_ms() - started);

    const double activated = now_ms();
    ASSERT_EQ(command("-activate"), 0);
    Display *d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    std::string why;
    int last = wait_for_screen(d, DefaultRootWindow(d), &why, activated);
    ASSERT_GE(last, 0) << why << "\n" << read_file(log);
    // Later screens, each exactly the show's own as the sharp fill draws it.
    for (int i = 0; i < 3; i++) {
        usleep(150 * 1000);
        const xwd_image shot = grab(d, DefaultRootWindow(d));
        last = screen_in(shot, &why, activated, last);
        if (last < 0)
            save_png(shot, "screensaver-failed");
        ASSERT_GE(last, 0) << why;
    }
    EXPECT_GT(last, 0);
    EXPECT_EQ(processes_with(install, display), 1);
    save_png(grab(d, DefaultRootWindow(d)), "screensaver");

    const double asked = now_ms();
    ASSERT_EQ(command("-deactivate"), 0);
    while (processes_with(install, display) > 0 && now_ms() - asked < 5000)
        usleep(5 * 1000);
    const double ended_ms = now_ms() - asked;
    printf("the program ended %.0f ms after -deactivate\n", ended_ms);
    EXPECT_LT(ended_ms, 1000);
    EXPECT_EQ(processes_with(install, display), 0);
    // It ended on the screensaver's signal, not on losing its window, and
    // said nothing but the show's status lines, in the name on the list.
    EXPECT_EQ(read_file(log).find("\nquellbrook:"), std::string::npos) << read_file(log);
    EXPECT_EQ(read_file(log).find("quellbrook-paced:"), std::string::npos) << read_file(log);

    XCloseDisplay(d);
    kill(daemon.pid, SIGTERM);
    waitpid(daemon.pid, nullptr, 0);
    daemon.pid = 0;
    system(("rm -rf '" + scratch + "'").c_str());
}

// What xscreensaver's settings read: its name, a line about it, the option
// of sound, in XML its parser takes.
TEST(Screensaver, DescribedForItsSettings)
{
    const std::string xml = stage + "/usr/share/xscreensaver/config/quellbrook.xml";
    ASSERT_EQ(system(("xmllint --noout '" + xml + "'").c_str()), 0);
    const std::string text = read_file(xml);
    for (const char *part : {"<screensaver name=\"quellbrook\" _label=\"Quellbrook\">", "<command arg=\"--root\"/>",
                             "arg-set=\"--sound\"", "<_description>"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

// A window of the test's own, white, given by its id. The picture follows
// it through three sizes (a whole scale, a larger one, a half), with the
// rest painted black; meanwhile the test can grab the keyboard and the
// pointer itself, and the sound driver the test names is not used. SIGTERM
// ends it within half a second with status 0.
TEST(GivenWindow, FollowsItsSizeGrabsNothingEndsOnSigterm)
{
    int number = 0;
    const child_process server{start_x_server(&number, "1400x1000x24")};
    ASSERT_GT(server.pid, 0) << "cannot start Xvfb";
    const std::string display = ":" + std::to_string(number);
    Display *d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 700, 500, 0, 0, WhitePixel(d, 0));
    XMapWindow(d, w);
    XSync(d, False);

    const std::string scratch = make_temp_dir(), audio = scratch + "/audio";
    char id[32];
    snprintf(id, sizeof id, "0x%lx", w);
    ASSERT_EQ(chdir(data.c_str()), 0);
    const double started = now_ms();
    child_process player{start({QB_PACED_BIN, "--window-id", id},
                               {"DISPLAY=" + display, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio,
                                asan_options()},
                               -1, scratch + "/out")};
    ASSERT_EQ(chdir("/"), 0);

    const struct {
        int w, h;
    } sizes[] = {{700, 500}, {1300, 1000}, {400, 300}};
    for (auto s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        XResizeWindow(d, w, s.w, s.h);
        XSync(d, False);
        std::string why;
        EXPECT_GE(wait_for_screen(d, w, &why, started), 0) << why << "\n" << read_file(scratch + "/out");
        save_png(grab(d, w), "given-" + std::to_string(s.w) + "x" + std::to_string(s.h));
    }
    EXPECT_EQ(XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    EXPECT_EQ(XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                           CurrentTime),
              GrabSuccess);

    const double asked = now_ms();
    kill(player.pid, SIGTERM);
    int status = 0;
    EXPECT_TRUE(ends_within(player.pid, 5000, &status)) << "still running 5 s after SIGTERM";
    player.pid = 0;
    const double ended_ms = now_ms() - asked;
    printf("ended %.0f ms after SIGTERM\n", ended_ms);
    EXPECT_LT(ended_ms, 500);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(scratch + "/out"), "fmod.\nbiisi.\n");
    struct stat st;
    EXPECT_NE(stat(audio.c_str(), &st), 0) << "the music was written to SDL's disk driver";
    XCloseDisplay(d);
    system(("rm -rf '" + scratch + "'").c_str());
}

// On a display of 16-bit pixels, each colour is its top bits.
TEST(GivenWindow, SixteenBitPixels)
{
    int number = 0;
    const child_process server{start_x_server(&number, "800x600x16")};
    ASSERT_GT(server.pid, 0) << "cannot start Xvfb";
    const std::string display = ":" + std::to_string(number);
    Display *d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(DefaultDepth(d, 0), 16);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 700, 500, 0, 0, WhitePixel(d, 0));
    XMapWindow(d, w);
    XSync(d, False);
    const std::string out = make_temp_dir() + "/out";
    ASSERT_EQ(chdir(data.c_str()), 0);
    const double started = now_ms();
    child_process player{start({QB_PACED_BIN, "--window-id", std::to_string(w)}, {"DISPLAY=" + display, asan_options()},
                               -1, out)};
    ASSERT_EQ(chdir("/"), 0);
    std::string why;
    EXPECT_GE(wait_for_screen(d, w, &why, started), 0) << why << "\n" << read_file(out);
    kill(player.pid, SIGTERM);
    int status = 0;
    EXPECT_TRUE(ends_within(player.pid, 5000, &status));
    player.pid = 0;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(out), "fmod.\nbiisi.\n");
    XCloseDisplay(d);
    system(("rm -rf '" + out.substr(0, out.rfind('/')) + "'").c_str());
}

// A window that is not there, or goes while the show plays (with its
// music asked for this time, which the disk driver takes): one line and
// status 1. Ids that are no ids on the command line are mistakes in it.
TEST(GivenWindow, GoneOrNeverThere)
{
    int number = 0;
    const child_process server{start_x_server(&number, "800x600x24")};
    ASSERT_GT(server.pid, 0) << "cannot start Xvfb";
    const std::string display = ":" + std::to_string(number);
    Display *d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 480, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    char id[32];
    snprintf(id, sizeof id, "%lu", w);  // decimal, as some tools give it

    const std::string scratch = make_temp_dir(), out = scratch + "/out", audio = scratch + "/audio";
    const struct {
        std::vector<std::string> args, env;
        int status;
        std::string err_has;
    } cases[] = {
        {{"--window-id", "0x7ffffff"}, {}, 1, "quellbrook-paced: window 0x7ffffff is not on the display " + display},
        {{"-window-id", "134217727"}, {}, 1, "window 0x7ffffff is not on the display"},
        {{}, {"XSCREENSAVER_WINDOW=0x7ffffff"}, 1, "window 0x7ffffff is not on the display"},
        {{"--root"}, {"XSCREENSAVER_WINDOW=0x7ffffff"}, 1, "window 0x7ffffff is not on the display"},
        {{}, {"XSCREENSAVER_WINDOW=window"}, 1, "quellbrook-paced: XSCREENSAVER_WINDOW=window: not a window id"},
        {{"--root"}, {"DISPLAY=:9999"}, 1, "quellbrook-paced: cannot open the display :9999"},
        // The usage mistakes of --window-id and --root are cli_test.cpp's table.
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {QB_PACED_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env = {"DISPLAY=" + display};
        env.insert(env.end(), c.env.begin(), c.env.end());
        SCOPED_TRACE(quoted(argv) + " " + quoted(env));
        std::remove(out.c_str());
        int status = 0;
        EXPECT_TRUE(ends_within(start(argv, env, -1, out), 5000, &status));
        EXPECT_EQ(status, c.status);
        const std::string said = read_file(out);
        EXPECT_NE(said.find(c.err_has), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }

    // Gone while the show plays.
    std::remove(out.c_str());
    ASSERT_EQ(chdir(data.c_str()), 0);
    const double started = now_ms();
    child_process player{start({QB_PACED_BIN, "--window-id", id, "--sound"},
                               {"DISPLAY=" + display, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio,
                                asan_options()},
                               -1, out)};
    ASSERT_EQ(chdir("/"), 0);
    std::string why;
    ASSERT_GE(wait_for_screen(d, w, &why, started), 0) << why << "\n" << read_file(out);
    XDestroyWindow(d, w);
    XSync(d, False);
    int status = 0;
    EXPECT_TRUE(ends_within(player.pid, 5000, &status)) << "still running 5 s after its window went";
    player.pid = 0;
    EXPECT_EQ(status, 1);
    // After SDL's word about its disk driver, the show's two lines and one.
    char line[128];
    snprintf(line, sizeof line, "fmod.\nbiisi.\nquellbrook-paced: window 0x%lx has gone from the display %s\n", w,
             display.c_str());
    const std::string said = read_file(out);
    EXPECT_EQ(said.substr(said.size() - std::min(said.size(), strlen(line))), line) << said;
    struct stat st;
    EXPECT_TRUE(stat(audio.c_str(), &st) == 0 && st.st_size > 0) << "--sound wrote no music";
    XCloseDisplay(d);
    system(("rm -rf '" + scratch + "'").c_str());
}

}  // namespace
