// The paced player's keys, pressed in its real window on an X server of the
// test's own: key and button events are sent to the window through Xlib,
// as an X server delivers them, and what went to the display (the spy's
// log) and what the disk driver took of the music are read afterwards.
// Only what cannot depend on the machine's load is asserted: which screens
// came, in which order, and which samples; never how soon.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run_show.h"
#include "globals.h"
#include "module_file.h"
#include "module_render.h"
#include "screen_hash.h"
#include "screens.h"
#include "x_server.h"
#include "xwd.h"

namespace {

// The show's screens as the show itself presents them, frame by frame.
const std::vector<uint64_t> &show_screens()
{
    static std::vector<uint64_t> hashes;
    if (hashes.empty()) {
        EXPECT_TRUE(start_show_in(generated_assets()));
        rewind_screens();
        while (next_screen())
            hashes.push_back(screen_rgb_hash(screen));
    }
    return hashes;
}

const int rate = 44100;

// The music of a whole run from its start, as the sound layer renders it.
const std::vector<int16_t> &whole_music()
{
    static std::vector<int16_t> s;
    if (s.empty()) {
        openmpt_module *mod = open_module_file((generated_assets() + "/badboy.mod").c_str());
        EXPECT_NE(mod, nullptr);
        const size_t frames = size_t(112) * rate;
        s.resize(2 * frames);
        std::vector<float> f(2 * render_chunk_frames);
        for (size_t at = 0; mod && at < frames; at += render_chunk_frames) {
            render_module(mod, rate, render_chunk_frames, f.data());
            for (size_t i = 0; i < 2 * size_t(render_chunk_frames) && 2 * at + i < s.size(); i++)
                s[2 * at + i] = sample_to_s16(f[i]);
        }
        openmpt_module_destroy(mod);
    }
    return s;
}

long long now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000ll + t.tv_nsec;
}

// What the viewer does: after a pause, a key (an X keysym), or clicks of
// the left button in the window.
struct action {
    int after_ms;
    KeySym key;  // 0: clicks
    int clicks;
    bool look = false;  // the window's geometry read 0.5 s after
};

using presentation = spy_presentation;

struct run_result {
    int status = -1;  // the exit status; -1 when it did not end by itself
    std::vector<presentation> seen;
    std::vector<long long> acted_ns;  // when each action was sent
    std::vector<std::string> looked;  // WxH+X+Y of the window, for each look
    std::string audio, err;
};

// The first window whose title begins with name.
Window find_window(Display *d, Window w, const char *name)
{
    char *got = nullptr;
    if (XFetchName(d, w, &got) && got) {
        const bool same = strncmp(got, name, strlen(name)) == 0;
        XFree(got);
        if (same)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; i++)
            found = find_window(d, children[i], name);
        if (children)
            XFree(children);
    }
    return found;
}

void send_key(Display *d, Window w, KeySym sym)
{
    XKeyEvent e = {};
    e.display = d;
    e.window = w;
    e.root = DefaultRootWindow(d);
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(d, sym);
    e.time = CurrentTime;
    for (int type : {KeyPress, KeyRelease}) {
        e.type = type;
        XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent *>(&e));
    }
    XFlush(d);
}

void send_click(Display *d, Window w)
{
    XButtonEvent e = {};
    e.display = d;
    e.window = w;
    e.root = DefaultRootWindow(d);
    e.same_screen = True;
    e.button = Button1;
    e.x = e.y = 100;
    for (int type : {ButtonPress, ButtonRelease}) {
        e.type = type;
        e.state = type == ButtonRelease ? Button1Mask : 0;
        XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                   reinterpret_cast<XEvent *>(&e));
    }
    XFlush(d);
}

// Runs program (the paced player in a window, or the show) on its own X
// server with the spy and the disk driver, does what script says once the
// first screen is on the display, and waits 10 s at most for it to end.
run_result run_with_input(const char *program, const std::vector<std::string> &args, const std::vector<action> &script)
{
    run_result r;
    int number = 0;
    const child_process server{start_x_server(&number, "1280x1024x24")};
    if (server.pid <= 0) {
        ADD_FAILURE() << "cannot start Xvfb";
        return r;
    }
    const std::string display = ":" + std::to_string(number);
    const std::string scratch = make_temp_dir();
    const std::string log = scratch + "/presented.log", audio = scratch + "/audio.raw";
    child_process player{fork()};
    if (player.pid == 0)
        exec_in_window(program, args, generated_assets(), display, scratch);
    // The first screen on the display: the window is there, the show plays.
    for (int i = 0; i < 600 && read_spy_log(log).empty(); i++)
        usleep(100000);
    // A window gone already (the show ended) is no error of the test's.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Display *d = XOpenDisplay(display.c_str());
    const Window shown = d ? find_window(d, DefaultRootWindow(d), "Quellbrook") : 0;
    if (!shown) {
        ADD_FAILURE() << "no window";
    } else {
        XSetInputFocus(d, shown, RevertToParent, CurrentTime);
        XSync(d, False);
        for (const action &a : script) {
            usleep(useconds_t(a.after_ms) * 1000);
            r.acted_ns.push_back(now_ns());
            if (a.key)
                send_key(d, shown, a.key);
            for (int c = 0; c < a.clicks; c++)
                send_click(d, shown);
            if (a.look) {
                usleep(500000);
                XWindowAttributes wa;
                Window child;
                int x = 0, y = 0;
                XGetWindowAttributes(d, shown, &wa);
                XTranslateCoordinates(d, shown, wa.root, 0, 0, &x, &y, &child);
                r.looked.push_back(std::to_string(wa.width) + "x" + std::to_string(wa.height) + "+" +
                                   std::to_string(x) + "+" + std::to_string(y));
            }
        }
    }
    if (d)
        XCloseDisplay(d);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 100 && (ended = waitpid(player.pid, &status, WNOHANG)) == 0; i++)
        usleep(100000);
    if (ended == player.pid) {
        player.pid = 0;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.seen = read_spy_log(log);
    r.audio = read_file(audio);
    // SDL's disk driver says on stderr that it writes a file; the rest is
    // the program's.
    std::istringstream err(read_file(scratch + "/err"));
    for (std::string line; std::getline(err, line);)
        if (line.rfind("CRITICAL: ", 0) != 0)
            r.err += line + "\n";
    system(("rm -rf '" + scratch + "'").c_str());
    return r;
}

// Where the viewer sends the show: to the screen so far from the one on the
// display, or to screen to.
struct jump {
    int by;
    int to;  // -1: by
};

// Follows the presentations through the show: each is a later screen than
// the one before (the pacer leaves some out), or, in their order, the
// screen each jump lands on. Returns the screen index of each presentation;
// fails when one fits neither or a jump never came.
std::vector<int> follow(const std::vector<presentation> &seen, std::vector<jump> jumps)
{
    const std::vector<uint64_t> &want = show_screens();
    std::vector<int> at;
    int cur = -1;
    for (size_t i = 0; i < seen.size(); i++) {
        int next = -1;
        if (!jumps.empty()) {
            const int target = jumps.front().to >= 0 ? jumps.front().to : cur + jumps.front().by;
            if (target >= 0 && target < screen_count && seen[i].hash == want[target]) {
                next = target;
                jumps.erase(jumps.begin());
            }
        }
        for (int k = cur + 1; next < 0 && k < std::min(screen_count, cur + 60); k++)
            if (seen[i].hash == want[k])
                next = k;
        if (next < 0) {
            ADD_FAILURE() << "presentation " << i << " is neither a later screen than " << cur
                          << " nor the next sought one";
            return at;
        }
        at.push_back(cur = next);
    }
    EXPECT_TRUE(jumps.empty()) << jumps.size() << " seeks never landed";
    return at;
}

// The music frames the disk driver took, as stereo 16-bit.
const int16_t *samples(const run_result &r) { return reinterpret_cast<const int16_t *>(r.audio.data()); }
size_t frames_of(const run_result &r) { return r.audio.size() / 4; }

// Whether the music taken from frame `from` on, for n frames, is the whole
// run's from frame `whole_from` within 1 LSB.
bool same_music(const run_result &r, size_t from, size_t whole_from, size_t n)
{
    const std::vector<int16_t> &whole = whole_music();
    if (from + n > frames_of(r) || 2 * (whole_from + n) > whole.size())
        return false;
    const int16_t *s = samples(r) + 2 * from;
    const int16_t *t = whole.data() + 2 * whole_from;
    for (size_t i = 0; i < 2 * n; i++)
        if (abs(int(s[i]) - int(t[i])) > 1)
            return false;
    return true;
}

// The longest run of silent frames in the music taken, after its first
// sound and before its last: where it starts and how long it is.
struct silence {
    size_t first_sound, start, frames;
};
silence longest_silence(const run_result &r)
{
    const int16_t *s = samples(r);
    const size_t n = frames_of(r);
    auto silent = [&](size_t f) { return s[2 * f] == 0 && s[2 * f + 1] == 0; };
    silence l = {0, 0, 0};
    while (l.first_sound < n && silent(l.first_sound))
        l.first_sound++;
    for (size_t f = l.first_sound; f < n;) {
        size_t g = f;
        while (g < n && silent(g))
            g++;
        if (g - f > l.frames && g < n)
            l.start = f, l.frames = g - f;
        f = g + 1;
    }
    return l;
}

const std::vector<std::string> window = {"--window", "--scale", "1"};

// Seeking the screens, on assets whose screens keep part of the frames
// before: every way to a screen (on from the screen as it stands, back to
// a kept copy, onto a copy itself, just before one, past every copy to the
// last) gives the show's own screen, as composed from the start.
TEST(SeekScreens, EveryWayLandsOnTheShowsOwnScreen)
{
    show_screens();  // the generated assets' screens, for the other cases
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(use_blending_assets(dir));
    std::vector<uint64_t> want;
    rewind_screens();
    while (next_screen())
        want.push_back(screen_rgb_hash(screen));
    ASSERT_EQ(want.size(), size_t(screen_count));
    // The screens of a pass from the start really differ from the frames
    // alone: a seek that composed only its own frame would be caught.
    rewind_screens();
    ticks = 1050 * screen_ms;
    ASSERT_TRUE(next_screen());
    ASSERT_NE(screen_rgb_hash(screen), want[1050]);

    remember_screens();
    rewind_screens();
    const int seeks[] = {1100, 1050, 1050, 999, 1000, 1001, 3333, 0, 3100, 3099, 40};
    for (int n : seeks) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(seek_screens(n));
        EXPECT_EQ(screens_composed(), n + 1);
        EXPECT_EQ(screen_rgb_hash(screen), want[n]);
    }
    EXPECT_FALSE(seek_screens(screen_count));
    EXPECT_FALSE(seek_screens(-1));
    system(("rm -rf '" + dir + "'").c_str());
}

// A seek by each of its keys lands on the show's own screen for the new
// time, measured from the screen on the display, and the music from there
// is the whole run's from that time (after the 10-ms fade of the music
// before); the screens after it follow in order, and Escape ends with 0.
TEST(PacedControls, SeeksLandOnTheShowsOwnScreenAndMusic)
{
    const std::vector<action> script = {
        {1500, XK_Right, 0}, {1000, XK_Right, 0}, {1000, XK_Left, 0}, {1000, XK_l, 0},
        {1000, XK_j, 0},     {1000, XK_Home, 0},  {1000, XK_Escape, 0},
    };
    // 5 s is 151.5 screens: forward 151, back 152; 10 s forward 303, back 304.
    const std::vector<jump> jumps = {{151, -1}, {151, -1}, {-152, -1}, {303, -1}, {-304, -1}, {0, 0}};
    const run_result r = run_with_input(QB_PACED_BIN, window, script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<int> at = follow(r.seen, jumps);
    ASSERT_EQ(at.size(), r.seen.size());
    // Each seek's music: the whole run's from its screen's time, somewhere
    // between the presentation before it and a few buffers after its own.
    size_t found = 0;
    for (size_t i = 1; i < at.size(); i++) {
        if (at[i] > at[i - 1] && at[i] - at[i - 1] < 60)
            continue;
        SCOPED_TRACE("the seek to screen " + std::to_string(at[i]));
        const size_t whole_from = size_t(at[i] * 33.0 * rate / 1000 + 0.5);
        const size_t lo = size_t(std::max(0ll, r.seen[i - 1].audio_bytes / 4 - 4096));
        const size_t hi = size_t(r.seen[i].audio_bytes / 4 + 8192);
        bool heard = false;
        for (size_t from = lo; from < hi && !heard; from++)
            heard = same_music(r, from, whole_from, size_t(rate) / 4);
        EXPECT_TRUE(heard) << "no quarter second of the whole run's music from " << whole_from;
        // For the reader, not asserted: how soon the sought screen came.
        if (found + 1 < r.acted_ns.size())
            printf("seek %zu to screen %d: on the display %.0f ms after its key\n", found + 1, at[i],
                   (r.seen[i].ns - r.acted_ns[found]) / 1e6);
        found++;
    }
    EXPECT_EQ(found, jumps.size());
}

// Space holds the picture and the music; the second Space goes on with the
// next screen, and the music taken, the pause's silence left out, is the
// whole run's music bit for bit (the volume at 100 % changes nothing).
TEST(PacedControls, PauseHoldsThePictureAndTheMusic)
{
    const std::vector<action> script = {{1500, XK_space, 0}, {1500, XK_k, 0}, {1000, XK_Escape, 0}};
    const run_result r = run_with_input(QB_PACED_BIN, window, script);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int> at = follow(r.seen, {});
    ASSERT_EQ(at.size(), r.seen.size());
    // Nothing new on the display from shortly after the pause to the resume.
    size_t gap = 1;
    ASSERT_GT(r.seen.size(), 2u);
    for (size_t i = 2; i < r.seen.size(); i++)
        if (r.seen[i].ns - r.seen[i - 1].ns > r.seen[gap].ns - r.seen[gap - 1].ns)
            gap = i;
    EXPECT_GT(r.seen[gap].ns - r.seen[gap - 1].ns, 1200000000ll) << "the picture went on";
    EXPECT_GT(r.seen[gap].ns, r.acted_ns[1]) << "a screen came before the resume";
    EXPECT_EQ(at[gap], at[gap - 1] + 1) << "the resume went on with another screen than the next";

    // The music: from its first sound, the pause's silence cut out, to the
    // stop's fade.
    const int16_t *s = samples(r);
    const size_t n = frames_of(r);
    const silence quiet = longest_silence(r);
    const size_t first = quiet.first_sound, run_start = quiet.start, run_len = quiet.frames;
    EXPECT_GT(run_len, size_t(rate)) << "no silence of the pause's length in the music taken";
    const std::vector<int16_t> &whole = whole_music();
    size_t whole_first = 0;
    while (whole[2 * whole_first] == 0 && whole[2 * whole_first + 1] == 0)
        whole_first++;
    const size_t before = run_start - first;
    EXPECT_TRUE(same_music(r, first, whole_first, before)) << "the music before the pause";
    const size_t after = n - (run_start + run_len) - size_t(fade_frames_at(rate)) - 4096;
    ASSERT_GT(after, size_t(rate) / 2);
    // Bit for bit, not within 1 LSB: the music only stood and went on.
    const int16_t *a = s + 2 * (run_start + run_len);
    const int16_t *b = whole.data() + 2 * (whole_first + before);
    EXPECT_EQ(memcmp(a, b, 4 * after), 0) << "the music after the resume";

    // For the reader, not asserted: how far the music the device had taken
    // was ahead of each screen as it went to the display (the disk driver
    // holds nothing), the median of the 30 before the pause and after.
    auto ahead_ms = [&](size_t i) {
        const double taken = double(r.seen[i].audio_bytes / 4) - double(first - whole_first) -
                             (i >= gap ? double(run_len) : 0.0);
        return taken * 1000.0 / rate - at[i] * 33.0;
    };
    auto median = [&](size_t from, size_t to) {
        std::vector<double> v;
        for (size_t i = from; i < to && i < r.seen.size(); i++)
            v.push_back(ahead_ms(i));
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    printf("music taken ahead of its screen: %.1f ms before the pause, %.1f ms after the resume\n",
           median(gap >= 30 ? gap - 30 : 0, gap), median(gap, gap + 30));
}

// Keys the player does not use, a single click, the volume keys and the
// fullscreen's leave the show playing on, in order; Escape and q end it
// with 0; and the show itself still ends on any key, Space included.
TEST(PacedControls, OtherKeysDoNothingEscapeAndQEnd)
{
    const struct {
        const char *name;
        const char *program;
        std::vector<action> script;
        const char *err;
        bool muted;  // a silence of the mute's length in the music
    } cases[] = {
        {"other keys, then Escape", QB_PACED_BIN,
         {{1000, XK_x, 0}, {100, XK_Tab, 0}, {100, XK_F5, 0}, {100, XK_Shift_L, 0}, {100, XK_Return, 0},
          {100, 0, 1}, {600, 0, 1}, {600, XK_Escape, 0}},
         "", false},
        {"the volume, then q", QB_PACED_BIN,
         {{1000, XK_9, 0}, {300, XK_0, 0}, {300, XK_m, 0}, {300, XK_0, 0}, {300, XK_m, 0}, {600, XK_q, 0}},
         "quellbrook-paced: volume 98 %\nquellbrook-paced: volume 100 %\nquellbrook-paced: volume 100 %, muted\n"
         "quellbrook-paced: volume 100 %, muted\nquellbrook-paced: volume 100 %\n",
         true},
        // Fullscreen on and off by f and by a double click, on an X server
        // without a window manager: the show's own screens all along.
        {"fullscreen, then Escape", QB_PACED_BIN,
         {{1000, XK_f, 0, true}, {100, XK_f, 0, true}, {100, 0, 2, true}, {100, 0, 2, true}, {600, XK_Escape, 0}},
         "", false},
        {"the show itself, Space", QB_SHOW_BIN, {{1000, XK_space, 0}}, nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_with_input(c.program, c.program == std::string(QB_PACED_BIN) ? window : std::vector<std::string>{}, c.script);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.seen.empty());
        if (!c.err) {
            // Ended by the first key: nothing shown a moment after it.
            EXPECT_LT(r.seen.back().ns, r.acted_ns[0] + 1000000000ll);
            continue;
        }
        EXPECT_EQ(r.err, c.err);
        follow(r.seen, {});
        if (!r.looked.empty()) {
            const std::vector<std::string> sizes = {"1280x1024+0+0", "640x480", "1280x1024+0+0", "640x480"};
            ASSERT_EQ(r.looked.size(), sizes.size());
            for (size_t i = 0; i < sizes.size(); i++)
                EXPECT_EQ(r.looked[i].substr(0, sizes[i].size()), sizes[i]) << "after the switch " << i + 1;
        }
        if (c.muted)
            EXPECT_GT(longest_silence(r).frames, size_t(rate) / 2) << "the mute left sound";
        else
            EXPECT_LT(longest_silence(r).frames, size_t(rate) / 10) << "the music stopped";
        // Still playing until the last key: screens after the next to last.
        EXPECT_GT(r.seen.back().ns, r.acted_ns[r.acted_ns.size() - 2]);
    }
}

// The video modes the spy counted (written at the first screen and at the
// end).
long video_modes_set(const std::string &count_file)
{
    long presented = 0, modes = -1;
    std::istringstream(read_file(count_file)) >> presented >> modes;
    return modes;
}

// weston's output as its X11 window on the outer X server shows it.
xwd_image output_shot(const char *display, const std::string &scratch)
{
    xwd_image shot;
    const std::string file = scratch + "/output.xwd";
    const std::string command = std::string("xwd -display ") + display + " -root -silent > '" + file + "'";
    if (system(command.c_str()) != 0 || !read_xwd(read_file(file), &shot))
        ADD_FAILURE() << command;
    return shot;
}

// On Wayland the player fills a video mode of the display's size from the
// show's screen, which SDL's own switch knows nothing of: f sets the mode
// again, a window of --window's size (640x480 at the largest whole scale
// that fits) and back. Keys go to the player through weston's seat: its
// window on the outer X server takes them. Runs under measure/desktop_stack.sh.
TEST(PacedControlsOnWayland, FSwitchesTheFilledModeToAWindowAndBack)
{
    const char *output = getenv("QB_OUTPUT_DISPLAY");
    if (!getenv("WAYLAND_DISPLAY") || !output)
        GTEST_SKIP() << "not on weston: measure/desktop_stack.sh runs this";
    const std::string scratch = make_temp_dir();
    const std::string log = scratch + "/presented.log", count = scratch + "/count";
    child_process player{fork()};
    if (player.pid == 0) {
        if (chdir(generated_assets().c_str()) != 0)
            _exit(120);
        freopen((scratch + "/out").c_str(), "w", stdout);
        freopen((scratch + "/err").c_str(), "w", stderr);
        setenv("SDL_VIDEODRIVER", "wayland", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (scratch + "/audio.raw").c_str(), 1);
        const char *asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0:verify_asan_link_order=0").c_str(), 1);
        setenv("LD_PRELOAD", QB_SPY_LIB, 1);
        setenv("QB_SPY_LOG", log.c_str(), 1);
        setenv("QB_SPY_FILE", count.c_str(), 1);
        execl(QB_PACED_BIN, QB_PACED_BIN, nullptr);
        _exit(122);
    }
    for (int i = 0; i < 600 && read_spy_log(log).empty(); i++)
        usleep(100000);
    // weston gives the new surface the keyboard a moment after it is shown.
    usleep(2000000);
    Display *d = XOpenDisplay(output);
    ASSERT_NE(d, nullptr) << output;
    // weston is the outer server's one client: its output the root's child.
    Window root, parent, *children = nullptr, weston = 0;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) && n > 0)
        weston = children[n - 1];
    if (children)
        XFree(children);
    ASSERT_NE(weston, 0u);
    const xwd_image first = output_shot(output, scratch);
    ASSERT_GT(first.w, 1800);
    // Right of a 1280-wide window, inside the black band of the 4:3 fill.
    const int band_x = first.w - 60, band_y = first.h / 2;
    EXPECT_EQ(first.at(band_x, band_y), 0u) << "fullscreen: the band beside the picture is black";
    const long modes = video_modes_set(count);
    const struct {
        const char *what;
        bool black;  // the band: fullscreen
    } steps[] = {{"f: a window", false}, {"f: fullscreen again", true}};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(steps[i].what);
        send_key(d, weston, XK_f);
        usleep(1500000);
        const uint32_t band = output_shot(output, scratch).at(band_x, band_y);
        if (steps[i].black)
            EXPECT_EQ(band, 0u);
        else
            EXPECT_NE(band, 0u) << "weston's desktop, not the black band, right of the window";
    }
    const size_t before_end = read_spy_log(log).size();
    send_key(d, weston, XK_Escape);
    XCloseDisplay(d);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 100 && (ended = waitpid(player.pid, &status, WNOHANG)) == 0; i++)
        usleep(100000);
    const bool exited = ended == player.pid;
    if (exited)
        player.pid = 0;
    EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "Escape ended the player with 0: " << read_file(scratch + "/err");
    EXPECT_EQ(video_modes_set(count), modes + 2) << "a video mode set again at each f";
    const std::vector<presentation> seen = read_spy_log(log);
    EXPECT_GT(before_end, size_t(60)) << "the show played on through the switches";
    follow(seen, {});
    system(("rm -rf '" + scratch + "'").c_str());
}

}  // namespace
