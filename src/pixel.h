/* Raw pixel access on any surface of 1, 2, 3 or 4 bytes per pixel.
 *
 *     Uint32 v = getpixel(surface, x, y);   // 0 outside the window
 *     putpixel(surface, x, y, v);           // nothing outside the window
 *
 * A raw value is the pixel's bytes read as a little-endian number (the byte
 * at the lowest address is bits 0..7), whatever the pixel width and the
 * surface's masks; values move between formats unconverted.
 *
 * The window is fixed: x 0..511, y 0..383, for every surface. It does not
 * look at the surface's size, so callers keep their coordinates inside the
 * surface. Both routines are defined here so that the effects' loops
 * expand them inline; they never lock a surface.
 */
#ifndef QUELLBROOK_PIXEL_H
#define QUELLBROOK_PIXEL_H

#include <SDL.h>
#include <stdint.h>

static inline bool in_window(int32_t x, int32_t y)
{
    return x >= 0 && x <= 511 && y >= 0 && y <= 383;
}

static inline Uint32 getpixel(const SDL_Surface *s, int32_t x, int32_t y)
{
    if (!in_window(x, y))
        return 0;
    const int bpp = s->format->BytesPerPixel;
    const Uint8 *p = (const Uint8 *)s->pixels + y * s->pitch + x * bpp;
    switch (bpp) {
    case 1:
        return p[0];
    case 2:
        return p[0] | (Uint32)p[1] << 8;
    case 3:
        return p[0] | (Uint32)p[1] << 8 | (Uint32)p[2] << 16;
    case 4:
        return p[0] | (Uint32)p[1] << 8 | (Uint32)p[2] << 16 | (Uint32)p[3] << 24;
    default:
        return 0;
    }
}

static inline void putpixel(SDL_Surface *s, int32_t x, int32_t y, Uint32 v)
{
    if (!in_window(x, y))
        return;
    const int bpp = s->format->BytesPerPixel;
    Uint8 *p = (Uint8 *)s->pixels + y * s->pitch + x * bpp;
    switch (bpp) {
    case 4:
        p[3] = (Uint8)(v >> 24);
        /* fall through */
    case 3:
        p[2] = (Uint8)(v >> 16);
        /* fall through */
    case 2:
        p[1] = (Uint8)(v >> 8);
        /* fall through */
    case 1:
        p[0] = (Uint8)v;
        break;
    default:
        break;
    }
}

#endif
