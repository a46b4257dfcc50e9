// The show's screens in order, shared by the programs that play the show
// another way than the show itself: paced to its music, or into a file.
#include "screens.h"

#include <SDL.h>
#include <string.h>

#include "globals.h"

void rewind_screens()
{
    SDL_FillRect(screen, NULL, 0);
    ticks = 0;
}

bool next_screen() { return compose_frame(); }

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
