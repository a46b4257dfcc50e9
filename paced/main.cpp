// quellbrook-paced: the show live at the pace it was composed for, its
// screens kept in step with its music on any display.
//
//     cd build/show && ../quellbrook-paced            # fullscreen, once
//     ../quellbrook-paced --window --scale 3 --loop   # a 1920x1440 window, until Escape or q
//
// The show's own start-up, status lines and frame step; only the pace is
// this program's: screen n goes to the display when the music has been heard
// for n x 33 ms, and the program sleeps in between. The show itself draws as
// fast as the machine lets it and counts frames as time.

#include <SDL.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cli.h"
#include "controls.h"
#include "display.h"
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

// Run by the quellbrook command (dist/quellbrook.in), which names in
// QB_UNPACED_SHOW the show that its --unpaced stands for: the command's own
// options are read here, under the rule every program keeps, so that the
// command answers as the programs do, and --unpaced starts that show in
// this program's place.
const char *unpaced_show()
{
    const char *show = getenv("QB_UNPACED_SHOW");
    return show && *show ? show : nullptr;
}

const int default_scale = 2;
const int largest_scale = 8;

struct options {
    bool window = false;
    bool loop = false;
    bool sharp = false;  // fullscreen by whole scales
    bool crop = false;   // the picture without the bands around it
    int scale = 0;  // 0: not given
    const char *window_id = nullptr;  // a window given to draw into
    bool root = false;   // the root window, or the screensaver's
    bool sound = false;  // music in a given window too
    bool unpaced = false;  // the show itself instead (the quellbrook command's)
    int given = 0;       // options on the line, --help and --version aside
};

// What the player's usage and the quellbrook command's say alike: the keys,
// and the options a viewer gives.
const char *const keys_text =
    "  Keys: Space or k pause and resume; Left and Right 5 s back and forward,\n"
    "  j and l 10 s, Home to the start; m mute, 9 and 0 volume down and up;\n"
    "  f or a double click fullscreen on and off. Other keys do nothing.\n";
const char *const viewer_options_text =
    "  --window     in a window instead of fullscreen, each pixel an NxN block\n"
    "  --scale N    the window's scale, a whole number from 1 to 8 (default: the\n"
    "               largest whose window fits the desktop)\n"
    "  --sharp      fullscreen in square pixels: the largest whole scale that fits,\n"
    "               centred, instead of filling the display's height\n"
    "  --crop       the 512x384 picture alone, without the black bands around it\n"
    "  --loop       starts again from the beginning at the end, until Escape or q\n";

void usage(FILE *to)
{
    fputs("usage: quellbrook-paced [--window [--scale N] | --sharp] [--crop] [--loop]\n"
          "       quellbrook-paced --window-id ID | --root [--sound]\n"
          "  Plays the show in step with its music, in the folder that holds its\n"
          "  module and images, until its end, Escape, q or a close.\n"
          "  Fullscreen, the screen fills the display's height at 4:3, sharp: each pixel\n"
          "  a block, only the blocks' last rows and columns blended.\n",
          to);
    fputs(keys_text, to);
    fputs(viewer_options_text, to);
    fputs("  --window-id ID  draws into that window (decimal, or hex after 0x), which a\n"
          "               screensaver or a desktop tool made: looping, silent, until\n"
          "               SIGTERM; XSCREENSAVER_WINDOW names one too\n"
          "  --root       the same in XSCREENSAVER_WINDOW's window, else the root window\n"
          "  --sound      with the music, in a window it was given\n"
          "  --help       this text\n"
          "  --version    the version\n",
          to);
}

// The quellbrook command's usage: the player's options a viewer gives, and
// --unpaced.
void command_usage(FILE *to)
{
    fputs("usage: quellbrook [--window [--scale N] | --sharp] [--crop] [--loop]\n"
          "       quellbrook --unpaced\n"
          "  Plays the show from its installed files, its pictures in step with its music,\n"
          "  until its end, Escape, q or closing the window. See quellbrook(6).\n",
          to);
    fputs(keys_text, to);
    fputs("  With --unpaced any key, a mouse button or a close ends the show.\n", to);
    fputs(viewer_options_text, to);
    fputs("  --unpaced    the show itself, as its frame clock counts: faster than its music\n"
          "  --help       this text\n"
          "  --version    the version of Quellbrook\n",
          to);
}

// Returns -1 to go on, otherwise the exit status, under every program's one
// rule (cli.h). The one-dash -window-id and -root are the words
// screensaver hosts write.
int parse(int argc, char **argv, options &o)
{
    const bool command = unpaced_show();
    const cli_program program = {me(), QB_VERSION, command ? command_usage : usage, nullptr};
    // The command takes what a viewer gives, not a given window's options.
    const std::vector<cli_option> known =
        command ? std::vector<cli_option>{{"window", false, 'w'}, {"sharp", false, 'S'}, {"loop", false, 'l'},
                                          {"scale", true, 'x'},   {"crop", false, 'c'},  {"unpaced", false, 'u'}}
                : std::vector<cli_option>{{"window", false, 'w'},     {"sharp", false, 'S'}, {"loop", false, 'l'},
                                          {"window-id", true, 'i'},   {"-window-id", true, 'I'},
                                          {"root", false, 'r'},       {"-root", false, 'r'}, {"sound", false, 's'},
                                          {"scale", true, 'x'},       {"crop", false, 'c'}};
    // The given window's id outlives parsing, as argv's words do.
    static std::string window_id;
    std::vector<std::string> operands;
    return cli_parse(
        argc, argv, program, known, operands,
        [&](int id, const std::string &v) -> std::string {
            o.given++;
            switch (id) {
            case 'u': o.unpaced = true; break;
            case 'w': o.window = true; break;
            case 'S': o.sharp = true; break;
            case 'c': o.crop = true; break;
            case 'l': o.loop = true; break;
            case 'r': o.root = true; break;
            case 's': o.sound = true; break;
            case 'i':
            case 'I':
                window_id = v;
                o.window_id = window_id.c_str();
                if (!parse_window_id(o.window_id))
                    return std::string(id == 'i' ? "--" : "-") + "window-id " + v +
                           ": not a window id (decimal, or hex after 0x)";
                break;
            case 'x':
                // One digit and nothing else: no sign, no space, no leading 0.
                if (v.size() != 1 || v[0] < '1' || v[0] > '0' + largest_scale)
                    return "--scale " + v + ": not a whole number from 1 to " + std::to_string(largest_scale);
                o.scale = v[0] - '0';
                break;
            }
            return "";
        },
        [&](const std::vector<std::string> &extra) -> std::string {
            if (!extra.empty())
                return extra[0] + ": not an option this tool knows";
            if (o.unpaced && o.given > 1)
                return "--unpaced runs the show itself, which takes no other option";
            if (o.scale && !o.window)
                return "--scale sizes the window of --window; fullscreen fills the display";
            if (o.window && o.sharp)
                return "--sharp is fullscreen and --window a window: one or the other";
            if ((o.window_id || o.root) && (o.window || o.sharp))
                return "--window-id and --root draw into a window they are given; they take no --window or --sharp";
            if (o.window_id && o.root)
                return "--window-id or --root: one window to draw into";
            return "";
        });
}

// The show itself in this process's place, as the command's --unpaced
// asks, with the environment the command gave; it speaks in its own name.
int start_unpaced()
{
    const std::string name = me(), show = unpaced_show();
    unsetenv("QB_UNPACED_SHOW");
    unsetenv("QB_LAUNCHED_AS");
    execl(show.c_str(), show.c_str(), (char *)nullptr);
    // As a shell says a command it cannot start: 127 missing, else 126.
    const int failed = errno;
    fprintf(stderr, "%s: %s: %s\n", name.c_str(), show.c_str(), strerror(failed));
    return failed == ENOENT ? 127 : 126;
}

// The desktop's size, w and h 0 when there is no display to ask. The
// show's video start-up runs here for the question (the libraries' words
// held back as there), and the show's own start-up finds it running. When
// it cannot start, it is shut again, so that the show's start-up tries for
// itself and says why there is no display.
void desktop_size(int &w, int &h)
{
    w = h = 0;
    if (!display_expected())
        return;
    start_video_library();
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return;
    }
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

// While the player waits for the music, the screens ahead of the display
// are composed and their copies kept, a few milliseconds each, so that a
// seek forward composes from near; the wait is never made longer by more
// than one screen's composing.
void wait_composing_ahead(double ms)
{
    const double margin_ms = 4;
    const auto start = std::chrono::steady_clock::now();
    auto waited = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); };
    while (waited() + margin_ms < ms && compose_ahead()) {
    }
    const double left = ms - waited();
    if (left > 0)
        wait_ms(left);
}

double heard_ms() { return sound_heard_ms(song) - picture_late_ms; }

// How the screen goes to the display: by the sharp fill through Xlib into
// SDL's window, or into a video mode of another size; else SDL shows the
// 640x480 mode as it is, or by whole scales.
enum { by_sdl, by_xlib, by_video_mode } shown_by = by_sdl;

void show_screen()
{
    if (shown_by == by_xlib)
        show_x_filled();
    else if (shown_by == by_video_mode)
        show_filled();
    else
        SDL_UpdateRect(screen, 0, 0, 0, 0);
}


// f and a double click. On X11 the picture is this program's in both
// states: fullscreen, the window is made the display's size where no
// window manager did it, and the sharp fill follows the window back to
// the show's size at the window's scale. Elsewhere SDL shows its own
// surface as it is.
fill_options fill_asked;
int display_w = 0, display_h = 0;

void fullscreen_changed(bool on)
{
    if (shown_by == by_video_mode)
        return;
    if (on) {
        if (display_w <= 0)
            desktop_size(display_w, display_h);
        fill_display_by_hand(display_w, display_h);
        if (shown_by == by_sdl && fill_x_window(fill_asked))
            shown_by = by_xlib;
    } else if (shown_by == by_xlib) {
        const char *scaling = getenv("SDL12COMPAT_WINDOW_SCALING");
        const double scale = std::clamp(scaling ? atof(scaling) : 1.0, 0.1, double(largest_scale));
        window_by_hand(int(640 * scale), int(480 * scale));
    }
    if (shown_by == by_xlib)
        follow_x_window_size();
}

// f in a video mode the screen is filled into (Wayland, a display SDL
// does not scale itself): the mode is set again, as a window of the size
// --window makes or at the display's size; the screen composes on.
int window_w = 0, window_h = 0;
Uint32 window_flags = SDL_ANYFORMAT;

void toggle_filled_mode()
{
    const SDL_Surface *v = SDL_GetVideoSurface();
    if (!v)
        return;
    if (v->flags & SDL_FULLSCREEN)
        refill_video_mode(me(), window_w, window_h, window_flags, fill_asked);
    else
        refill_video_mode(me(), display_w, display_h, window_flags | SDL_FULLSCREEN, fill_asked);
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
    if (o.unpaced)
        return start_unpaced();
    if (o.window_id || o.root || (!o.window && !o.sharp && getenv("XSCREENSAVER_WINDOW")))
        return play_in_given_window(me(), o.window_id, o.sound, o.crop,
                                    {heard_ms, next_screen, nullptr, nullptr, wait_ms, restart});

    Uint32 flags = SDL_FULLSCREEN | SDL_ANYFORMAT;
    int fill_w = 0, fill_h = 0;  // the video mode of the sharp fill; 0: none
    if (o.window && o.crop) {
        // The picture alone in a window of its own shape, by whole scales.
        flags = SDL_ANYFORMAT;
        const double scale = atof(window_scale(o.scale).c_str());
        fill_w = int(512 * scale), fill_h = int(384 * scale);
    } else if (o.window) {
        flags = SDL_ANYFORMAT;
        // A 640x480 window is small on today's displays: SDL's 1.2 layer
        // scales it, by whole numbers here so that pixels stay square and
        // sharp, as large as the desktop holds. A scaling the caller has set
        // for SDL stands unless --scale says otherwise.
        const std::string scale = window_scale(o.scale);
        setenv("SDL12COMPAT_WINDOW_SCALING", scale.c_str(), o.scale != 0);
        setenv("SDL12COMPAT_SCALE_METHOD", "nearest", 0);
    }

    if (!o.window) {
        // Fullscreen is a video mode of the display's own size, drawn pixel
        // for pixel: the fill is this program's, not SDL's.
        if (o.sharp && !display_holds_whole_scales())
            o.sharp = false;
        desktop_size(fill_w, fill_h);
    }
    if (fill_w > 0)
        setenv("SDL12COMPAT_SCALE_METHOD", "nearest", 0);

    fill_asked = {o.crop, o.sharp};
    if (fill_w > 0 && !o.window)
        display_w = fill_w, display_h = fill_h;
    const int failed = start_show(flags);
    if (failed >= 0)
        return failed;
    if (fill_w > 0 && !o.window) {
        fill_display_by_hand(fill_w, fill_h);
        if (fill_x_window({o.crop, o.sharp}))
            shown_by = by_xlib;
    }
    if (fill_w > 0 && shown_by == by_sdl) {
        if (!fill_video_mode(me(), fill_w, fill_h, flags, {o.crop, o.sharp})) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            end_show();
            return 1;
        }
        shown_by = by_video_mode;
        if (o.window) {
            window_w = fill_w, window_h = fill_h;
            desktop_size(display_w, display_h);
        } else {
            const double scale = atof(window_scale(0).c_str());
            window_w = int(640 * scale), window_h = int(480 * scale);
        }
        switch_fullscreen_by(toggle_filled_mode);
    }

    if (const char *late = getenv("QB_PICTURE_LATE_MS"))
        picture_late_ms = std::clamp(atof(late), 0.0, 10000.0);
    FMUSIC_PlaySong(song);
    remember_screens();
    rewind_screens();
    start_controls(me(), song, fullscreen_changed);
    const pace_hooks hooks = {heard_ms, next_screen, show_screen, nullptr, wait_composing_ahead, restart,
                              next_control, pause_music, seek_show};
    run_paced(hooks, o.loop);

    // The picture goes at once; the music's 10 ms fade, and the sound
    // output's wait for it to be heard, follow behind a closed window.
    FMUSIC_StopSong(song);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    end_show();
    return 0;
}
