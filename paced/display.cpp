// The paced player's display: the sharp fill into SDL's video surface, and
// the one X11 call that SDL's 1.2 layer has no word for.

#include "display.h"

#include <SDL_syswm.h>
#include <stdio.h>
#include <time.h>

#include "globals.h"

namespace {

SDL_Surface *video = nullptr;
sharp_fill fill;
bool presented_once = false;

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

void show_filled()
{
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
    SDL_VERSION(&info.version);
    if (display_w <= 0 || SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11)
        return;
    Display *x = info.info.x11.display;
    const Window window = info.info.x11.wmwindow ? info.info.x11.wmwindow : info.info.x11.window;
    if (!x || !window)
        return;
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
    if (a.width > 0 && (a.width != display_w || a.height != display_h || a.x != 0 || a.y != 0)) {
        XMoveResizeWindow(x, window, 0, 0, unsigned(display_w), unsigned(display_h));
        XSync(x, False);
    }
    if (info.info.x11.unlock_func)
        info.info.x11.unlock_func();
}
