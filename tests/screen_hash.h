/* A 64-bit FNV-1a hash of a screen's colours, row by row, three bytes a
 * pixel (red, green, blue), whatever the surface's own layout: the same
 * value for the same picture from the spy inside a running program and
 * from a test that composes the screens itself.
 *
 *     uint64_t h = screen_rgb_hash(screen);
 */
#ifndef QUELLBROOK_TEST_SCREEN_HASH_H
#define QUELLBROOK_TEST_SCREEN_HASH_H

#include <SDL.h>
#include <stdint.h>
#include <string.h>

/* The colour of one channel, read through its mask and widened to 8 bits
 * as SDL widens it. */
static inline uint8_t screen_hash_channel(uint32_t pixel, uint32_t mask, uint8_t shift, uint8_t loss)
{
    uint32_t v = (pixel & mask) >> shift;
    if (loss == 0)
        return (uint8_t)v;
    v <<= loss;
    return (uint8_t)(v | (v >> (8 - loss)));
}

static inline uint64_t screen_rgb_hash(const SDL_Surface *s)
{
    const SDL_PixelFormat *f = s->format;
    uint64_t h = 14695981039346656037ull;
    for (int y = 0; y < s->h; y++) {
        const uint8_t *row = (const uint8_t *)s->pixels + (size_t)y * s->pitch;
        for (int x = 0; x < s->w; x++) {
            uint32_t p = 0;
            memcpy(&p, row + x * f->BytesPerPixel, f->BytesPerPixel);
            const uint8_t rgb[3] = {screen_hash_channel(p, f->Rmask, f->Rshift, f->Rloss),
                                    screen_hash_channel(p, f->Gmask, f->Gshift, f->Gloss),
                                    screen_hash_channel(p, f->Bmask, f->Bshift, f->Bloss)};
            for (int k = 0; k < 3; k++) {
                h ^= rgb[k];
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}

#endif
