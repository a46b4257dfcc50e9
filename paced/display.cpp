// The paced player's display: the sharp fill into SDL's video surface, and
// the one X11 call that SDL's 1.2 layer has no word for.

#include "display.h"

#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "globals.h"

namespace {

SDL_Surface *video = nullptr;
sharp_fill fill;
bool presented_once = false;

// SDL's X11 window, as SDL's 1.2 layer tells it.
bool x_window_of(SDL_SysWMinfo *info)
{
    SDL_VERSION(&info->version);
    return SDL_GetWMInfo(info) > 0 && info->subsystem == SDL_SYSWM_X11 && info->info.x11.display &&
           (info->info.x11.wmwindow || info->info.x11.window);
}

// The Xlib path: the picture is put into a pixmap of its size, then copied
// to the window in one request (a large put is cut into several, between
// which the window would show parts of two screens).
struct {
    SDL_SysWMinfo info;
    Display *display;
    Window window;
    Visual *visual;
    GC gc;
    int w, h;  // the window's size, as last read
    fill_options options;
    sharp_fill fill;
    XImage *picture;
    Pixmap staging;
    int screens_since_size;
} x;

void lock_x()
{
    if (x.info.info.x11.lock_func)
        x.info.info.x11.lock_func();
}

void unlock_x()
{
    if (x.info.info.x11.unlock_func)
        x.info.info.x11.unlock_func();
}

// Plans the fill for the window's size and makes the picture; the window
// black around it. Only when the size changes.
void fit_x_picture(int w, int h)
{
    x.w = w, x.h = h;
    if (x.picture)
        XDestroyImage(x.picture);  // its pixels too
    if (x.staging)
        XFreePixmap(x.display, x.staging);
    x.picture = nullptr, x.staging = 0;
    x.fill = plan_fill(w, h, x.options);
    XFillRectangle(x.display, x.window, x.gc, 0, 0, unsigned(w), unsigned(h));
    if (x.fill.w == 0)
        return;
    x.picture = XCreateImage(x.display, x.visual, 24, ZPixmap, 0, nullptr, unsigned(x.fill.w), unsigned(x.fill.h), 32, 0);
    if (!x.picture)
        return;
    x.picture->data = static_cast<char *>(malloc(size_t(x.picture->bytes_per_line) * x.fill.h));
    if (!x.picture->data) {
        XDestroyImage(x.picture);
        x.picture = nullptr;
        return;
    }
    // Words in this machine's order; Xlib turns them round for a server
    // of the other order.
    const uint16_t one = 1;
    x.picture->byte_order = *reinterpret_cast<const uint8_t *>(&one) == 1 ? LSBFirst : MSBFirst;
    x.staging = XCreatePixmap(x.display, x.window, unsigned(x.fill.w), unsigned(x.fill.h), 24);
}

}

bool fill_x_window(fill_options o)
{
    // The screen's words must be the window's pixels as they are.
    const SDL_PixelFormat *f = screen->format;
    if (f->BytesPerPixel != 4 || f->Rmask != 0xff0000 || f->Gmask != 0xff00 || f->Bmask != 0xff ||
        !x_window_of(&x.info))
        return false;
    x.display = x.info.info.x11.display;
    x.window = x.info.info.x11.wmwindow ? x.info.info.x11.wmwindow : x.info.info.x11.window;
    lock_x();
    XWindowAttributes a;
    int bits = 0, n = 0;
    if (XGetWindowAttributes(x.display, x.window, &a) && a.depth == 24 &&
        (a.visual->c_class == TrueColor || a.visual->c_class == DirectColor) &&
        a.visual->red_mask == 0xff0000 && a.visual->green_mask == 0xff00 && a.visual->blue_mask == 0xff) {
        XPixmapFormatValues *formats = XListPixmapFormats(x.display, &n);
        for (int i = 0; i < n; i++)
            if (formats[i].depth == 24)
                bits = formats[i].bits_per_pixel;
        XFree(formats);
    }
    if (bits != 32) {
        unlock_x();
        return false;
    }
    x.visual = a.visual;
    x.options = o;
    x.gc = XCreateGC(x.display, x.window, 0, nullptr);
    XSetForeground(x.display, x.gc, 0);
    XSetGraphicsExposures(x.display, x.gc, False);
    fit_x_picture(a.width, a.height);
    unlock_x();
    return true;
}

void show_x_filled()
{
    lock_x();
    // A window's size changes seldom (a fullscreen toggle, a display
    // turned): read once a second, one round trip.
    if (++x.screens_since_size >= 30) {
        x.screens_since_size = 0;
        XWindowAttributes a;
        if (XGetWindowAttributes(x.display, x.window, &a) && (a.width != x.w || a.height != x.h))
            fit_x_picture(a.width, a.height);
    }
    if (x.picture && x.staging) {
        sharp_fill &f = x.fill;
        const int at_x = f.x, at_y = f.y;
        f.x = f.y = 0;
        draw_fill(f, static_cast<const uint32_t *>(screen->pixels), screen->pitch / 4,
                  reinterpret_cast<uint32_t *>(x.picture->data), x.picture->bytes_per_line / 4);
        f.x = at_x, f.y = at_y;
        XPutImage(x.display, x.staging, x.gc, x.picture, 0, 0, 0, 0, unsigned(f.w), unsigned(f.h));
        XCopyArea(x.display, x.staging, x.window, x.gc, 0, 0, unsigned(f.w), unsigned(f.h), at_x, at_y);
    }
    XFlush(x.display);
    unlock_x();
}

bool fill_video_mode(const char *speaker, int w, int h, Uint32 flags, fill_options o)
{
    // The 640x480 mode start-up set goes with this one: the show's screen
    // is the off-screen surface from here on.
    video = SDL_SetVideoMode(w, h, 32, flags);
    if (!video || video->format->BytesPerPixel != 4) {
        fprintf(stderr, "%s: cannot set the %dx%d video mode: %s\n", speaker, w, h, SDL_GetError());
        return false;
    }
    const SDL_PixelFormat *f = video->format;
    screen = SDL_CreateRGBSurface(SDL_SWSURFACE, 640, 480, 32, f->Rmask, f->Gmask, f->Bmask, 0);
    if (!screen) {
        fprintf(stderr, "%s: cannot make the 640x480 screen: %s\n", speaker, SDL_GetError());
        return false;
    }
    SDL_FillRect(screen, nullptr, 0);
    SDL_FillRect(video, nullptr, 0);
    fill = plan_fill(video->w, video->h, o);
    presented_once = false;
    return true;
}

bool refill_video_mode(const char *speaker, int w, int h, Uint32 flags, fill_options o)
{
    const int was_w = video ? video->w : w, was_h = video ? video->h : h;
    const Uint32 was_flags = video ? video->flags : flags;
    SDL_Surface *v = SDL_SetVideoMode(w, h, 32, flags);
    const SDL_PixelFormat *s = screen->format;
    const bool fits = v && v->format->BytesPerPixel == 4 && v->format->Rmask == s->Rmask &&
                      v->format->Gmask == s->Gmask && v->format->Bmask == s->Bmask;
    if (!fits) {
        fprintf(stderr, "%s: cannot set the %dx%d video mode: %s\n", speaker, w, h, SDL_GetError());
        // The mode before, back: SDL may have let it go already.
        v = SDL_SetVideoMode(was_w, was_h, 32, was_flags);
        if (!v || v->format->BytesPerPixel != 4) {
            video = nullptr;
            return false;
        }
    }
    video = v;
    SDL_FillRect(video, nullptr, 0);
    fill = plan_fill(video->w, video->h, o);
    presented_once = false;
    return fits;
}

void show_filled()
{
    if (!video)
        return;
    if (SDL_MUSTLOCK(video) && SDL_LockSurface(video) < 0)
        return;
    draw_fill(fill, static_cast<const uint32_t *>(screen->pixels), screen->pitch / 4,
              static_cast<uint32_t *>(video->pixels), video->pitch / 4);
    if (SDL_MUSTLOCK(video))
        SDL_UnlockSurface(video);
    // The bands go to the display once; the picture every screen.
    if (presented_once)
        SDL_UpdateRect(video, fill.x, fill.y, fill.w, fill.h);
    else
        SDL_UpdateRect(video, 0, 0, 0, 0);
    presented_once = true;
}

void fill_display_by_hand(int display_w, int display_h)
{
    SDL_SysWMinfo info;
    if (display_w <= 0 || !x_window_of(&info))
        return;
    Display *x = info.info.x11.display;
    const Window window = info.info.x11.wmwindow ? info.info.x11.wmwindow : info.info.x11.window;
    if (info.info.x11.lock_func)
        info.info.x11.lock_func();
    // A window manager answers a fullscreen request in its own time.
    XWindowAttributes a = {};
    for (int i = 0; i < 20; ++i) {
        XSync(x, False);
        if (!XGetWindowAttributes(x, window, &a) || (a.width == display_w && a.height == display_h))
            break;
        const timespec ten_ms = {0, 10 * 1000 * 1000};
        nanosleep(&ten_ms, nullptr);
    }
    if (a.width > 0 && (a.width != display_w || a.height != display_h)) {
        XMoveResizeWindow(x, window, 0, 0, unsigned(display_w), unsigned(display_h));
        XSync(x, False);
    }
    if (info.info.x11.unlock_func)
        info.info.x11.unlock_func();
}

void window_by_hand(int w, int h)
{
    SDL_SysWMinfo info;
    if (!x_window_of(&info))
        return;
    Display *x = info.info.x11.display;
    const Window window = info.info.x11.wmwindow ? info.info.x11.wmwindow : info.info.x11.window;
    if (info.info.x11.lock_func)
        info.info.x11.lock_func();
    const int screen_number = DefaultScreen(x);
    const int at_x = (DisplayWidth(x, screen_number) - w) / 2, at_y = (DisplayHeight(x, screen_number) - h) / 2;
    XMoveResizeWindow(x, window, at_x > 0 ? at_x : 0, at_y > 0 ? at_y : 0, unsigned(w), unsigned(h));
    XSync(x, False);
    if (info.info.x11.unlock_func)
        info.info.x11.unlock_func();
}

void follow_x_window_size() { x.screens_since_size = 30; }
