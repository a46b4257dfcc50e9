// quellbrook-paced: the show live at the pace it was composed for, its
// screens kept in step with its music on any display.
//
//     cd build/show && ../quellbrook-paced            # fullscreen, once
//     ../quellbrook-paced --window --scale 3 --loop   # a 1920x1440 window, until a key
//
// The show's own start-up, status lines and frame step; only the pace is
// this program's: screen n goes to the display when the music has been heard
// for n x 33 ms, and the program sleeps in between. The show itself draws as
// fast as the machine lets it and counts frames as time.

#include <SDL.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "given_window.h"
#include "globals.h"
#include "pace.h"
#include "screens.h"

#ifndef QB_VERSION
#define QB_VERSION "unknown"
#endif

namespace {

// The name the program speaks in: the launcher that runs it says its own.
const char *me()
{
    const char *as = getenv("QB_LAUNCHED_AS");
    return as && *as ? as : "quellbrook-paced";
}

// Every line of the program's begins with that name: the show's start-up
// says its own lines in the name it is given, and the sound layer in the
// process's short name, which glibc keeps for such words.
void speak_as_me()
{
    name_start_up(me(), nullptr);
    program_invocation_short_name = const_cast<char *>(me());
}

const int default_scale = 2;
const int largest_scale = 8;

struct options {
    bool window = false;
    bool loop = false;
    bool sharp = false;  // fullscreen by whole scales
    int scale = 0;  // 0: not given
    const char *window_id = nullptr;  // a window given to draw into
    bool root = false;   // the root window, or the screensaver's
    bool sound = false;  // music in a given window too
};

void usage(FILE *to)
{
    fputs("usage: quellbrook-paced [--window [--scale N] | --sharp] [--loop]\n"
          "       quellbrook-paced --window-id ID | --root [--sound]\n"
          "  Plays the show in step with its music, in the folder that holds its\n"
          "  module and images, until its end, a key, a mouse button or a close.\n"
          "  --window     in a window instead of fullscreen, each pixel an NxN block\n"
          "  --scale N    the window's scale, a whole number from 1 to 8 (default: the\n"
          "               largest whose window fits the desktop)\n"
          "  --sharp      fullscreen in square pixels: the largest whole scale that fits,\n"
          "               centred, instead of filling the display's height\n"
          "  --loop       starts again from the beginning at the end, until a key\n"
          "  --window-id ID  draws into that window (decimal, or hex after 0x), which a\n"
          "               screensaver or a desktop tool made: looping, silent, until\n"
          "               SIGTERM; XSCREENSAVER_WINDOW names one too\n"
          "  --root       the same in XSCREENSAVER_WINDOW's window, else the root window\n"
          "  --sound      with the music, in a window it was given\n"
          "  --help       this text\n"
          "  --version    the version\n",
          to);
}

// Returns -1 to go on, otherwise the exit status. --help answers wherever
// it stands; --version only on a command line that is otherwise sound.
int parse(int argc, char **argv, options &o)
{
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]) == "--help") {
            usage(stdout);
            return 0;
        }
    bool version = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--version") {
            version = true;
        } else if (a == "--window") {
            o.window = true;
        } else if (a == "--sharp") {
            o.sharp = true;
        } else if (a == "--loop") {
            o.loop = true;
        } else if (a == "--window-id" || a == "-window-id") {
            o.window_id = i + 1 < argc ? argv[++i] : "";
            if (!parse_window_id(o.window_id)) {
                fprintf(stderr, "%s: %s %s: not a window id (decimal, or hex after 0x)\n", me(), a.c_str(),
                        o.window_id);
                return 2;
            }
        } else if (a == "--root" || a == "-root") {
            o.root = true;
        } else if (a == "--sound") {
            o.sound = true;
        } else if (a == "--scale" || a.rfind("--scale=", 0) == 0) {
            const char *v = a == "--scale" ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 8;
            // One digit and nothing else: no sign, no space, no leading 0.
            if (!v || v[0] < '1' || v[0] > '0' + largest_scale || v[1] != '\0') {
                fprintf(stderr, "%s: --scale %s: not a whole number from 1 to %d\n", me(), v ? v : "",
                        largest_scale);
                return 2;
            }
            o.scale = v[0] - '0';
        } else {
            fprintf(stderr, "%s: %s: not an option it knows (see --help)\n", me(), argv[i]);
            return 2;
        }
    }
    if (o.scale && !o.window) {
        fprintf(stderr, "%s: --scale sizes the window of --window; fullscreen fills the display\n", me());
        return 2;
    }
    if (o.window && o.sharp) {
        fprintf(stderr, "%s: --sharp is fullscreen and --window a window: one or the other\n", me());
        return 2;
    }
    if ((o.window_id || o.root) && (o.window || o.sharp)) {
        fprintf(stderr, "%s: --window-id and --root draw into a window they are given; "
                "they take no --window or --sharp\n", me());
        return 2;
    }
    if (o.window_id && o.root) {
        fprintf(stderr, "%s: --window-id or --root: one window to draw into\n", me());
        return 2;
    }
    if (version) {
        printf("quellbrook-paced %s\n", QB_VERSION);
        return 0;
    }
    return -1;
}

// The desktop's size, w and h 0 when there is no display to ask. SDL's
// video starts here for the question; the show's start-up finds it running.
void desktop_size(int &w, int &h)
{
    w = h = 0;
    if (!display_expected() || SDL_InitSubSystem(SDL_INIT_VIDEO) < 0)
        return;
    const SDL_VideoInfo *desktop = SDL_GetVideoInfo();
    if (desktop && desktop->current_w > 0 && desktop->current_h > 0) {
        w = desktop->current_w;
        h = desktop->current_h;
    }
}

// The window's scale, as SDL's 1.2 layer reads it: the one asked for when
// it fits the desktop, else the largest whole one that does, with a word
// about it. On a desktop smaller than the show's 640x480 no whole scale
// fits: the largest window that fits whole, from the top left corner, the
// picture scaled down smoothly as fullscreen fills a display.
std::string window_scale(int asked)
{
    int w, h;
    desktop_size(w, h);
    const int fits = std::min({w / 640, h / 480, largest_scale});
    if (w > 0 && fits == 0) {
        const double down = std::min(w / 640.0, h / 480.0);
        // The layer makes the window 640 x scale wide, cut to whole pixels:
        // a hair more keeps 400 of 400 rows from coming out 399.
        char scale[32];
        snprintf(scale, sizeof scale, "%.9f", down + 1e-7);
        const int width = int(640 * (down + 1e-7)), height = int(480 * (down + 1e-7));
        fprintf(stderr, "%s: the desktop is %dx%d, smaller than the show's 640x480: a %dx%d window, the picture scaled down to fit\n",
                me(), w, h, width, height);
        setenv("SDL_VIDEO_WINDOW_POS", "0,0", 0);
        setenv("SDL12COMPAT_SCALE_METHOD", "linear", 0);
        return scale;
    }
    if (!asked)
        return std::to_string(fits ? fits : default_scale);
    if (fits && asked > fits) {
        fprintf(stderr, "%s: --scale %d: a %dx%d window does not fit the desktop; scale %d instead\n", me(), asked,
                640 * asked, 480 * asked, fits);
        return std::to_string(fits);
    }
    return std::to_string(asked);
}

// Whole scales of fullscreen need a display of at least 640x480; on a
// smaller one the smooth fill scales the picture down, whole.
bool display_holds_whole_scales()
{
    int w, h;
    desktop_size(w, h);
    if (w > 0 && (w < 640 || h < 480)) {
        fprintf(stderr, "%s: --sharp: the display is %dx%d, smaller than the show's 640x480: the picture is scaled down to fit instead\n",
                me(), w, h);
        return false;
    }
    return true;
}

// Fullscreen, SDL's 1.2 layer fills the display's height with its 640x480
// screen, smoothly: 2.25 times on 1080 rows. It has no setting for whole
// scales, but hands out its SDL 2 window, and SDL 2 holds a renderer's
// scale to whole numbers, centred; both are found in the libraries the
// program has loaded already. False when either is not there.
bool hold_to_whole_scales()
{
    using window_call = void *(*)();
    using renderer_call = void *(*)(void *);
    using integer_scale_call = int (*)(void *, int);
    const auto get_window = reinterpret_cast<window_call>(dlsym(RTLD_DEFAULT, "SDL12COMPAT_GetWindow"));
    void *sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!get_window || !sdl2)
        return false;
    const auto get_renderer = reinterpret_cast<renderer_call>(dlsym(sdl2, "SDL_GetRenderer"));
    const auto set_integer_scale = reinterpret_cast<integer_scale_call>(dlsym(sdl2, "SDL_RenderSetIntegerScale"));
    void *window = get_window();
    void *renderer = window && get_renderer ? get_renderer(window) : nullptr;
    const bool held = renderer && set_integer_scale && set_integer_scale(renderer, 1) == 0;
    dlclose(sdl2);
    return held;
}

// QB_PICTURE_LATE_MS holds every screen back that long behind its music:
// the known offset with which a measurement of the offset is checked.
double picture_late_ms = 0;

void wait_ms(double ms)
{
    timespec ts;
    ts.tv_sec = time_t(ms / 1000);
    ts.tv_nsec = long((ms - ts.tv_sec * 1000.0) * 1e6);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Fullscreen asks the window manager to cover the display; an X server
// without one (a kiosk, a wall display) leaves the window at 640x480 in the
// middle, showing a slice of a picture drawn for the whole display. There
// the window is given the display's size and corner by hand, through the
// X connection SDL's window already has. Where fullscreen worked, or on
// another kind of display, nothing is changed.
void fill_display_by_hand()
{
    using window_call = void *(*)();
    const auto get_window = reinterpret_cast<window_call>(dlsym(RTLD_DEFAULT, "SDL12COMPAT_GetWindow"));
    void *window = get_window ? get_window() : nullptr;
    void *sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    void *x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    struct wm_info {
        unsigned char major, minor, patch;
        int subsystem;  // 2: X11
        union {
            struct {
                void *display;
                unsigned long window;
            } x11;
            unsigned char room[64];
        } info;
    } wm = {2, 0, 0, 0, {}};
    struct x_attributes {  // the head of XWindowAttributes: all that is read
        int x, y, width, height;
        unsigned char rest[256];
    } attributes = {};
    struct rect {
        int x, y, w, h;
    } display = {};
    if (window && sdl2 && x11) {
        const auto wm_of = reinterpret_cast<int (*)(void *, wm_info *)>(dlsym(sdl2, "SDL_GetWindowWMInfo"));
        const auto display_of = reinterpret_cast<int (*)(void *)>(dlsym(sdl2, "SDL_GetWindowDisplayIndex"));
        const auto bounds_of = reinterpret_cast<int (*)(int, rect *)>(dlsym(sdl2, "SDL_GetDisplayBounds"));
        const auto sync = reinterpret_cast<int (*)(void *, int)>(dlsym(x11, "XSync"));
        const auto attributes_of =
            reinterpret_cast<int (*)(void *, unsigned long, x_attributes *)>(dlsym(x11, "XGetWindowAttributes"));
        const auto move_resize =
            reinterpret_cast<int (*)(void *, unsigned long, int, int, unsigned, unsigned)>(dlsym(x11, "XMoveResizeWindow"));
        if (wm_of && display_of && bounds_of && sync && attributes_of && move_resize && wm_of(window, &wm) &&
            wm.subsystem == 2 && bounds_of(display_of(window), &display) == 0) {
            // A window manager answers a fullscreen request in its own time.
            for (int i = 0; i < 20; ++i) {
                sync(wm.info.x11.display, 0);
                if (!attributes_of(wm.info.x11.display, wm.info.x11.window, &attributes) ||
                    (attributes.width == display.w && attributes.height == display.h))
                    break;
                wait_ms(10);
            }
            if (attributes.width > 0 && (attributes.width != display.w || attributes.height != display.h)) {
                move_resize(wm.info.x11.display, wm.info.x11.window, display.x, display.y, unsigned(display.w),
                            unsigned(display.h));
                sync(wm.info.x11.display, 0);
            }
        }
    }
    if (x11)
        dlclose(x11);
    if (sdl2)
        dlclose(sdl2);
}

double heard_ms() { return sound_heard_ms(song) - picture_late_ms; }

void show_screen() { SDL_UpdateRect(screen, 0, 0, 0, 0); }

// Every waiting event is looked at: an end request never waits behind
// others, as it would if one event were taken per screen.
bool end_requested()
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (event.type == SDL_QUIT || event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_KEYDOWN)
            return true;
    return false;
}


void restart()
{
    FMUSIC_PlaySong(song);
    rewind_screens();
}

}

int main(int argc, char **argv)
{
    speak_as_me();
    options o;
    const int parsed = parse(argc, argv, o);
    if (parsed >= 0)
        return parsed;
    if (o.window_id || o.root || (!o.window && !o.sharp && getenv("XSCREENSAVER_WINDOW")))
        return play_in_given_window(me(), o.window_id, o.sound,
                                    {heard_ms, next_screen, nullptr, nullptr, wait_ms, restart});

    Uint32 flags = SDL_FULLSCREEN | SDL_ANYFORMAT;
    if (o.window) {
        flags = SDL_ANYFORMAT;
        // A 640x480 window is small on today's displays: SDL's 1.2 layer
        // scales it, by whole numbers here so that pixels stay square and
        // sharp, as large as the desktop holds. A scaling the caller has set
        // for SDL stands unless --scale says otherwise.
        const std::string scale = window_scale(o.scale);
        setenv("SDL12COMPAT_WINDOW_SCALING", scale.c_str(), o.scale != 0);
        setenv("SDL12COMPAT_SCALE_METHOD", "nearest", 0);
    }

    if (o.sharp && !display_holds_whole_scales())
        o.sharp = false;
    if (o.sharp)
        setenv("SDL12COMPAT_SCALE_METHOD", "nearest", 0);

    const int failed = start_show(flags);
    if (failed >= 0)
        return failed;
    if (!o.window)
        fill_display_by_hand();
    if (o.sharp && !hold_to_whole_scales())
        fprintf(stderr, "%s: --sharp: this SDL cannot hold fullscreen to whole scales; it fills the display\n", me());

    if (const char *late = getenv("QB_PICTURE_LATE_MS"))
        picture_late_ms = std::clamp(atof(late), 0.0, 10000.0);
    FMUSIC_PlaySong(song);
    rewind_screens();
    const pace_hooks hooks = {heard_ms, next_screen, show_screen, end_requested, wait_ms, restart};
    run_paced(hooks, o.loop);

    // The picture goes at once; the music's 10 ms fade, and the sound
    // output's wait for it to be heard, follow behind a closed window.
    FMUSIC_StopSong(song);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    end_show();
    return 0;
}
