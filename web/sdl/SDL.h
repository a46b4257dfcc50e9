/* The few SDL 1.2 types and calls that the show's effects and frame step
 * use, for the WebAssembly build of the page (web/sdl_web.cpp holds them).
 * The surfaces are laid out as the native loader gives them: raw bytes,
 * pitch and masks, palettes kept; blits blend as the native SDL does
 * (web/blend.h), including what becomes of the destination's alpha.
 *
 *     SDL_Surface *s = SDL_CreateRGBSurface(0, 512, 384, 32, rm, gm, bm, am);
 *     SDL_SetAlpha(picture, SDL_SRCALPHA, 128);
 *     SDL_UpperBlit(picture, NULL, s, NULL);
 *
 * Nothing here opens a window, reads a device or an event: the page does.
 */
#ifndef QUELLBROOK_WEB_SDL_H
#define QUELLBROOK_WEB_SDL_H

#include <stdint.h>

typedef uint8_t Uint8;
typedef uint16_t Uint16;
typedef uint32_t Uint32;
typedef int16_t Sint16;
typedef int32_t Sint32;

#define SDL_LIL_ENDIAN 1234
#define SDL_BIG_ENDIAN 4321
#define SDL_BYTEORDER SDL_LIL_ENDIAN

#define SDL_SWSURFACE 0x00000000u
#define SDL_HWSURFACE 0x00000001u
#define SDL_ANYFORMAT 0x10000000u
#define SDL_FULLSCREEN 0x80000000u
#define SDL_SRCCOLORKEY 0x00001000u
#define SDL_RLEACCEL 0x00004000u
#define SDL_SRCALPHA 0x00010000u

#define SDL_INIT_VIDEO 0x00000020u

enum { SDL_NOEVENT = 0, SDL_KEYDOWN = 2, SDL_MOUSEBUTTONDOWN = 5, SDL_QUIT = 12 };
typedef enum { SDL_ADDEVENT, SDL_PEEKEVENT, SDL_GETEVENT } SDL_eventaction;
#define SDL_QUITMASK (1u << SDL_QUIT)

typedef struct SDL_Rect {
    Sint16 x, y;
    Uint16 w, h;
} SDL_Rect;

typedef struct SDL_Color {
    Uint8 r, g, b, unused;
} SDL_Color;

typedef struct SDL_Palette {
    int ncolors;
    SDL_Color *colors;
} SDL_Palette;

typedef struct SDL_PixelFormat {
    SDL_Palette *palette;
    Uint8 BitsPerPixel, BytesPerPixel;
    Uint8 Rloss, Gloss, Bloss, Aloss;
    Uint8 Rshift, Gshift, Bshift, Ashift;
    Uint32 Rmask, Gmask, Bmask, Amask;
    Uint32 colorkey;
    Uint8 alpha;
} SDL_PixelFormat;

typedef struct SDL_Surface {
    Uint32 flags;
    SDL_PixelFormat *format;
    int w, h;
    Uint16 pitch;
    void *pixels;
    SDL_Rect clip_rect;
} SDL_Surface;

typedef struct SDL_Event {
    Uint8 type;
} SDL_Event;

#ifdef __cplusplus
extern "C" {
#endif

int SDL_Init(Uint32 flags);
void SDL_Quit(void);
char *SDL_VideoDriverName(char *namebuf, int maxlen);
int SDL_ShowCursor(int toggle);
void SDL_WM_SetCaption(const char *title, const char *icon);
char *SDL_GetError(void);
int SDL_PollEvent(SDL_Event *event);
void SDL_PumpEvents(void);
int SDL_PeepEvents(SDL_Event *events, int numevents, SDL_eventaction action, Uint32 mask);

SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags);
SDL_Surface *SDL_CreateRGBSurface(Uint32 flags, int width, int height, int depth, Uint32 Rmask, Uint32 Gmask,
                                  Uint32 Bmask, Uint32 Amask);
void SDL_FreeSurface(SDL_Surface *surface);
int SDL_FillRect(SDL_Surface *dst, SDL_Rect *dstrect, Uint32 color);
int SDL_SetAlpha(SDL_Surface *surface, Uint32 flags, Uint8 alpha);
int SDL_UpperBlit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect);
void SDL_UpdateRect(SDL_Surface *screen, Sint32 x, Sint32 y, Uint32 w, Uint32 h);

// For the show's screens in order (screens/): surfaces over memory the
// caller keeps, and colours read back. The page's surfaces are plain
// memory that never needs locking.
SDL_Surface *SDL_CreateRGBSurfaceFrom(void *pixels, int width, int height, int depth, int pitch, Uint32 Rmask,
                                      Uint32 Gmask, Uint32 Bmask, Uint32 Amask);
void SDL_GetRGB(Uint32 pixel, const SDL_PixelFormat *fmt, Uint8 *r, Uint8 *g, Uint8 *b);
#define SDL_MUSTLOCK(surface) 0
static inline int SDL_LockSurface(SDL_Surface *) { return 0; }
static inline void SDL_UnlockSurface(SDL_Surface *) {}

#ifdef __cplusplus
}
#endif

#endif
