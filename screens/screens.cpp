// The show's screens in order, shared by the programs that play the show
// another way than the show itself: paced to its music, or into a file.
#include "screens.h"

#include <SDL.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "globals.h"

namespace {

// Copies of the screen's own pixels (pitch x height bytes each) of screens
// 0, remembered_every, 2 x remembered_every, ...; kept[i] once copy i is
// taken. Empty until remember_screens.
std::vector<uint8_t> copies;
std::vector<bool> kept;
size_t copy_bytes = 0;

const int copy_count = (screen_count + remembered_every - 1) / remembered_every;

// A screen of compose_ahead's own, in the screen's format and layout, its
// pixels in ahead_pixels; and its clock.
SDL_Surface *ahead = nullptr;
std::vector<uint8_t> ahead_pixels;
int32_t ahead_ticks = 0;
bool ahead_done = false;

void copy_screen(uint8_t *to, bool back)
{
    if (SDL_MUSTLOCK(screen))
        SDL_LockSurface(screen);
    uint8_t *pixels = static_cast<uint8_t *>(screen->pixels);
    if (back)
        memcpy(pixels, to, copy_bytes);
    else
        memcpy(to, pixels, copy_bytes);
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
}

}

void rewind_screens()
{
    SDL_FillRect(screen, NULL, 0);
    ticks = 0;
}

bool next_screen()
{
    if (!compose_frame())
        return false;
    const int n = screens_composed() - 1;
    if (!copies.empty() && n % remembered_every == 0 && !kept[n / remembered_every]) {
        copy_screen(&copies[size_t(n / remembered_every) * copy_bytes], false);
        kept[n / remembered_every] = true;
    }
    return true;
}

void remember_screens()
{
    if (!copies.empty())
        return;
    copy_bytes = size_t(screen->pitch) * size_t(screen->h);
    copies.assign(copy_bytes * copy_count, 0);
    kept.assign(copy_count, false);
    const SDL_PixelFormat *f = screen->format;
    ahead_pixels.assign(copy_bytes, 0);
    ahead = SDL_CreateRGBSurfaceFrom(ahead_pixels.data(), screen->w, screen->h, f->BitsPerPixel, screen->pitch,
                                     f->Rmask, f->Gmask, f->Bmask, f->Amask);
    ahead_done = !ahead;
}

bool compose_ahead()
{
    if (!ahead || ahead_done)
        return false;
    // The frame step composes onto the show's screen at the show's clock:
    // both are lent to the screen ahead for one frame. The frame itself is
    // made afresh from the clock each time, so nothing else carries over.
    SDL_Surface *const shown = screen;
    const int32_t at = ticks;
    screen = ahead;
    ticks = ahead_ticks;
    const bool more = next_screen();
    ahead_ticks = ticks;
    screen = shown;
    ticks = at;
    ahead_done = !more;
    return more;
}

bool seek_screens(int n)
{
    if (n < 0 || n >= screen_count)
        return false;
    // Each screen blends over the one before: the way to screen n starts at
    // a screen whose whole past is known, the latest one not after n.
    const int at = screens_composed() - 1;
    int copy = copies.empty() ? -1 : std::min(n / remembered_every, copy_count - 1);
    while (copy >= 0 && !kept[copy])
        copy--;
    const int from_copy = copy >= 0 ? copy * remembered_every : -1;
    if (at > n || from_copy > at) {
        if (from_copy >= 0) {
            copy_screen(&copies[size_t(copy) * copy_bytes], true);
            ticks = (from_copy + 1) * screen_ms;
        } else {
            rewind_screens();
        }
    }
    while (screens_composed() - 1 < n)
        if (!next_screen())
            return false;
    return true;
}

int screens_composed() { return ticks / screen_ms; }

void read_screen_bgr0(uint8_t *to)
{
    if (SDL_MUSTLOCK(screen))
        SDL_LockSurface(screen);
    const SDL_PixelFormat *f = screen->format;
    const bool same = f->BytesPerPixel == 4 && f->Rmask == 0xff0000 && f->Gmask == 0xff00 && f->Bmask == 0xff;
    for (int y = 0; y < screen_height; y++) {
        const uint8_t *row = static_cast<const uint8_t *>(screen->pixels) + size_t(y) * screen->pitch;
        uint8_t *out = to + size_t(y) * screen_width * 4;
        if (same) {
            memcpy(out, row, screen_width * 4);
            continue;
        }
        for (int x = 0; x < screen_width; x++) {
            Uint32 p = 0;
            memcpy(&p, row + x * f->BytesPerPixel, f->BytesPerPixel);
            Uint8 r, g, b;
            SDL_GetRGB(p, screen->format, &r, &g, &b);
            out[4 * x] = b, out[4 * x + 1] = g, out[4 * x + 2] = r, out[4 * x + 3] = 0;
        }
    }
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
}
