// The show in a window another program owns. SDL's 1.2 layer draws only
// into windows it made itself (it ignores SDL_WINDOWID), so the show runs
// on SDL's dummy video driver, which opens nothing on any display and reads
// no input, and each screen is copied into the given window with plain Xlib
// image puts. Nothing else of the show changes: its start-up, its screens
// and its pace are the ones every other way of playing it uses.
#include "given_window.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "globals.h"
#include "screens.h"
#include "sharp_fill.h"

namespace {

const char *speaker = "quellbrook-paced";

Display *display;
Window target;
std::string target_name;  // "window 0x400008", or "the root window"
Visual *visual;
int depth, bits_per_pixel;
GC black;

// Where each colour's bits sit in the window's pixels.
struct channel {
    int shift, bits;
};
channel red, green, blue;
bool as_screen;  // 32-bit pixels that are the screen's own B, G, R, 0 bytes

int window_w, window_h;   // as the server last told
bool size_changed = true;   // the picture's scale and place to work out anew
bool borders_lost = true;   // the black around the picture to draw again
bool gone;                  // the window was destroyed, or never was
bool asked_to_end;          // by a signal: a screensaver ends its program so
std::string x_failure;      // any other error the server reported

// The screen filled into the window, sharp: the fill's plan and the
// picture are made again only when the window's size changes, never per
// screen. A put of a large image is cut into several requests, between
// which the window would show half of one screen and half of the one
// before; so it goes to a pixmap on the server, and from there to the
// window in one copy.
XImage *picture;
Pixmap staging;
int picture_x, picture_y;
bool crop;
sharp_fill fill;  // drawn at (0, 0) of the picture
std::vector<uint32_t> filled;  // the picture in the screen's own pixels, for windows of others

// B, G, R, 0 in memory: 0xRRGGBB as a word on a little-endian machine,
// 0x00RRGGBB's bytes turned round on a big-endian one; the fill takes
// each byte alone either way.
std::vector<uint32_t> screen_words(size_t(screen_width) * screen_height);

int note_x_error(Display *d, XErrorEvent *e)
{
    if (e->error_code == BadWindow || e->error_code == BadDrawable) {
        gone = true;
    } else if (x_failure.empty()) {
        char text[160];
        XGetErrorText(d, e->error_code, text, sizeof text);
        x_failure = text;
    }
    return 0;
}

// Xlib would end the process after this returns, with words of its own;
// the program says one line and ends itself.
int connection_lost(Display *d)
{
    fprintf(stderr, "%s: the display %s closed the connection\n", speaker, DisplayString(d));
    _exit(1);
}

channel channel_of(unsigned long mask)
{
    channel c = {0, 0};
    while (mask && !(mask & 1))
        mask >>= 1, c.shift++;
    while (mask & 1)
        mask >>= 1, c.bits++;
    return c;
}

uint32_t place(uint32_t value, channel c)
{
    return c.bits >= 8 ? value << (c.shift + c.bits - 8) : (value >> (8 - c.bits)) << c.shift;
}

int pixel_bits(int of_depth)
{
    int n = 0, bits = 0;
    XPixmapFormatValues *formats = XListPixmapFormats(display, &n);
    for (int i = 0; i < n; i++)
        if (formats[i].depth == of_depth)
            bits = formats[i].bits_per_pixel;
    XFree(formats);
    return bits;
}

// Finds the window and learns its size and pixels; false after one line
// on stderr.
bool open_window(const char *id)
{
    display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "%s: cannot open the display %s\n", speaker, XDisplayName(nullptr));
        return false;
    }
    XSetErrorHandler(note_x_error);
    XSetIOErrorHandler(connection_lost);
    const char *given = getenv("XSCREENSAVER_WINDOW");
    if (id || (given && *given)) {
        target = parse_window_id(id ? id : given);
        if (!target) {
            fprintf(stderr, "%s: %s%s: not a window id\n", speaker, id ? "" : "XSCREENSAVER_WINDOW=", id ? id : given);
            return false;
        }
        char name[40];
        snprintf(name, sizeof name, "window 0x%lx", target);
        target_name = name;
    } else {
        target = DefaultRootWindow(display);
        target_name = "the root window";
    }

    XWindowAttributes a;
    if (!XGetWindowAttributes(display, target, &a) || gone) {
        fprintf(stderr, "%s: %s is not on the display %s\n", speaker, target_name.c_str(), DisplayString(display));
        return false;
    }
    visual = a.visual, depth = a.depth, window_w = a.width, window_h = a.height;
    bits_per_pixel = pixel_bits(depth);
    if ((visual->c_class != TrueColor && visual->c_class != DirectColor) ||
        (bits_per_pixel != 16 && bits_per_pixel != 32)) {
        fprintf(stderr,
                "%s: %s has %d-bit pixels of visual class %d; the show draws into true-colour windows of 16 or 32 "
                "bits a pixel\n",
                speaker, target_name.c_str(), bits_per_pixel, visual->c_class);
        return false;
    }
    red = channel_of(visual->red_mask), green = channel_of(visual->green_mask), blue = channel_of(visual->blue_mask);
    as_screen = bits_per_pixel == 32 && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                visual->blue_mask == 0xff;

    // Sizes and destruction are told to every client that asks; input is
    // left to the window's owner.
    XSelectInput(display, target, StructureNotifyMask | ExposureMask);
    black = XCreateGC(display, target, 0, nullptr);
    XSetForeground(display, black, 0);
    XSetGraphicsExposures(display, black, False);
    // Black while the show starts, rather than whatever the owner left.
    XFillRectangle(display, target, black, 0, 0, window_w, window_h);
    XSync(display, False);
    if (gone)
        fprintf(stderr, "%s: %s is not on the display %s\n", speaker, target_name.c_str(), DisplayString(display));
    else if (!x_failure.empty())
        fprintf(stderr, "%s: %s: %s\n", speaker, target_name.c_str(), x_failure.c_str());
    return !gone && x_failure.empty();
}

void take_x_events()
{
    while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == ConfigureNotify && e.xconfigure.window == target) {
            size_changed |= e.xconfigure.width != window_w || e.xconfigure.height != window_h;
            window_w = e.xconfigure.width, window_h = e.xconfigure.height;
        } else if (e.type == DestroyNotify && e.xdestroywindow.window == target) {
            gone = true;
        } else if (e.type == Expose && e.xexpose.count == 0) {
            borders_lost = true;
        }
    }
}

// As large as the window allows at 4:3, by the sharp fill.
void fit_picture()
{
    size_changed = false;
    borders_lost = true;
    fill = plan_fill(window_w, window_h, {crop, false});
    const int w = fill.w, h = fill.h;
    picture_x = fill.x, picture_y = fill.y;
    fill.x = fill.y = 0;
    if (picture)
        XDestroyImage(picture);  // its pixels too
    if (staging)
        XFreePixmap(display, staging);
    picture = nullptr, staging = 0;
    if (w == 0 || h == 0)
        return;
    staging = XCreatePixmap(display, target, w, h, depth);
    picture = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, w, h, 32, 0);
    if (!picture)
        return;
    picture->data = static_cast<char *>(malloc(size_t(picture->bytes_per_line) * h));
    if (!picture->data) {
        XDestroyImage(picture);
        picture = nullptr;
        return;
    }
    // The pixels are written in this machine's order; Xlib turns them
    // round for a server of the other order.
    const uint16_t one = 1;
    picture->byte_order = *reinterpret_cast<const uint8_t *>(&one) == 1 ? LSBFirst : MSBFirst;
    filled.assign(as_screen ? 0 : size_t(w) * h, 0);
}

void draw_borders()
{
    borders_lost = false;
    if (!picture) {
        XFillRectangle(display, target, black, 0, 0, window_w, window_h);
        return;
    }
    const int w = picture->width, h = picture->height, right = picture_x + w, bottom = picture_y + h;
    XRectangle around[4] = {
        {0, 0, (unsigned short)window_w, (unsigned short)picture_y},
        {0, (short)bottom, (unsigned short)window_w, (unsigned short)(window_h - bottom)},
        {0, (short)picture_y, (unsigned short)picture_x, (unsigned short)h},
        {(short)right, (short)picture_y, (unsigned short)(window_w - right), (unsigned short)h},
    };
    XFillRectangles(display, target, black, around, 4);
}

template <typename pixel>
void pack_rows()
{
    for (int y = 0; y < picture->height; y++) {
        const uint32_t *in = filled.data() + size_t(y) * picture->width;
        const uint8_t *bgr0 = reinterpret_cast<const uint8_t *>(in);
        pixel *out = reinterpret_cast<pixel *>(picture->data + size_t(y) * picture->bytes_per_line);
        for (int x = 0; x < picture->width; x++, bgr0 += 4)
            out[x] = pixel(place(bgr0[2], red) | place(bgr0[1], green) | place(bgr0[0], blue));
    }
}

void scale_screen()
{
    read_screen_bgr0(reinterpret_cast<uint8_t *>(screen_words.data()));
    if (as_screen) {
        draw_fill(fill, screen_words.data(), screen_width, reinterpret_cast<uint32_t *>(picture->data),
                  picture->bytes_per_line / 4);
        return;
    }
    draw_fill(fill, screen_words.data(), screen_width, filled.data(), picture->width);
    if (bits_per_pixel == 32)
        pack_rows<uint32_t>();
    else
        pack_rows<uint16_t>();
}

void show_in_window()
{
    take_x_events();
    if (gone || !x_failure.empty())
        return;
    if (size_changed)
        fit_picture();
    if (borders_lost)
        draw_borders();
    if (picture) {
        scale_screen();
        XPutImage(display, staging, black, picture, 0, 0, 0, 0, picture->width, picture->height);
        XCopyArea(display, staging, target, black, 0, 0, picture->width, picture->height, picture_x, picture_y);
    }
    // No round trip: Xlib's replies are allocated, and nothing here waits
    // for one. A server that draws slower than the show composes still
    // holds it back, as a put larger than the connection's buffer waits
    // for the server to read it; errors come with the window's news.
    XFlush(display);
}

// Keys and buttons are the window owner's business: only a signal (which
// SDL turns into SDL_QUIT) or a lost window ends the show. The window's
// news is read first: a screensaver signals its program before it takes
// the window away, so a signal sent before the news is seen here with it.
bool end_or_window_lost()
{
    take_x_events();
    SDL_Event event;
    while (SDL_PollEvent(&event))
        asked_to_end |= event.type == SDL_QUIT;
    return asked_to_end || gone || !x_failure.empty();
}

}

unsigned long parse_window_id(const char *text)
{
    if (!text || !*text)
        return 0;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = hex ? text + 2 : text;
    const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    const size_t n = strlen(digits);
    if (n == 0 || strspn(digits, allowed) != n || n > (hex ? 8u : 10u))
        return 0;
    const unsigned long long id = strtoull(digits, nullptr, hex ? 16 : 10);
    return id <= 0xffffffffull ? (unsigned long)id : 0;
}

int play_in_given_window(const char *speaker_name, const char *id, bool sound, bool cropped, pace_hooks hooks)
{
    speaker = speaker_name;
    crop = cropped;
    if (!open_window(id)) {
        if (display)
            XCloseDisplay(display);
        return 1;
    }
    // SDL's video shows nothing of its own here, and the music stays
    // silent unless asked for: the dummy output takes it in real time, so
    // the pace is the one the music would have.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!sound)
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int failed = start_show(SDL_SWSURFACE);
    if (failed >= 0) {
        XCloseDisplay(display);
        return failed;
    }

    FMUSIC_PlaySong(song);
    rewind_screens();
    hooks.show_screen = show_in_window;
    hooks.end_requested = end_or_window_lost;
    run_paced(hooks, true);

    FMUSIC_StopSong(song);
    end_show();
    // A screensaver may take the window away as it ends the program: once
    // asked to end, a window gone is no failure.
    const bool failed_here = !asked_to_end && (gone || !x_failure.empty());
    if (failed_here && gone)
        fprintf(stderr, "%s: %s has gone from the display %s\n", speaker, target_name.c_str(), DisplayString(display));
    else if (failed_here)
        fprintf(stderr, "%s: %s: %s\n", speaker, target_name.c_str(), x_failure.c_str());
    if (picture)
        XDestroyImage(picture);
    XCloseDisplay(display);  // and the pixmap with it
    return failed_here ? 1 : 0;
}
