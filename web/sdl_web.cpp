// The SDL 1.2 calls of the show, for the page: surfaces in memory, blits
// that decide every pixel as the native SDL 1.2 layer over SDL 2 does, and
// IMG_Load from the records the native packer wrote. No window, no events:
// the page shows the screen's pixels and handles input itself.

#include "SDL.h"
#include "SDL_image.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "blend.h"
#include "surface_record.h"

// A surface with its format, palette and pixels in one allocation's reach.
struct web_surface {
    // This must stay the first member: web_of turns an SDL_Surface pointer back into its
    // web_surface by a cast alone, which holds only at offset 0.
    SDL_Surface surface;
    SDL_PixelFormat format;
    SDL_Palette palette;
    SDL_Color colours[256];
    // The same entries as colours, kept as flat r, g, b, a bytes because pixel_layout takes its
    // palette in that form; 256 entries of 4 bytes make 1024.
    uint8_t palette_rgba[1024];
    // Worked out once in make_surface and handed to each blit by view_of. For an indexed surface
    // it points into palette_rgba of this same object, so a web_surface must not be copied or
    // moved.
    pixel_layout layout;
    // Owns the pixels, except after SDL_CreateRGBSurfaceFrom, where it is empty and the caller
    // owns them. Resizing it would leave surface.pixels dangling.
    std::vector<uint8_t> pixels;
};

static char last_error[256] = "";

static void set_error(const char *what)
{
    snprintf(last_error, sizeof last_error, "%s", what);
}

// Valid only for surfaces that make_surface built, since it is an unchecked cast; null stays null.
static web_surface *web_of(SDL_Surface *s)
{
    return reinterpret_cast<web_surface *>(s);
}

// Counts the zero bits below the field, so 0x00ff0000 gives 16. An empty mask gives 0; without
// that test the loop would never end.
static int field_shift(uint32_t m)
{
    int s = 0;
    if (m)
        while (!(m & 1)) {
            m >>= 1;
            s++;
        }
    return s;
}

// 8 less the length of the run of ones: 0xf800 shifts down to 0x1f, five steps, loss 3. An empty
// mask keeps 8, which field_value reads as no such channel.
static int field_loss(uint32_t m)
{
    int loss = 8;
    m >>= field_shift(m);
    while (m & 1) {
        m >>= 1;
        loss--;
    }
    return loss;
}

// Common to every surface here. The callers check sizes first; colours must not exceed 256, the
// room in both palette arrays. The new object starts zeroed, so flags and colorkey are 0 and the
// palette is null until set below.
static SDL_Surface *make_surface(int w, int h, int bits, int bytes, int pitch, const uint32_t *masks,
                                 const uint8_t *palette, int colours)
{
    web_surface *ws = new web_surface();
    SDL_PixelFormat &f = ws->format;
    f.BitsPerPixel = (Uint8)bits;
    f.BytesPerPixel = (Uint8)bytes;
    f.Rmask = masks[0], f.Gmask = masks[1], f.Bmask = masks[2], f.Amask = masks[3];
    f.Rshift = (Uint8)field_shift(f.Rmask), f.Gshift = (Uint8)field_shift(f.Gmask);
    f.Bshift = (Uint8)field_shift(f.Bmask), f.Ashift = (Uint8)field_shift(f.Amask);
    f.Rloss = (Uint8)field_loss(f.Rmask), f.Gloss = (Uint8)field_loss(f.Gmask);
    f.Bloss = (Uint8)field_loss(f.Bmask), f.Aloss = (Uint8)field_loss(f.Amask);
    f.alpha = 255;
    if (palette) {
        ws->palette.ncolors = colours;
        ws->palette.colors = ws->colours;
        for (int i = 0; i < colours; i++) {
            ws->colours[i] = {palette[4 * i], palette[4 * i + 1], palette[4 * i + 2], palette[4 * i + 3]};
            memcpy(ws->palette_rgba + 4 * i, palette + 4 * i, 4);
        }
        f.palette = &ws->palette;
    }
    // The layout gets the surface's own palette copy, not the caller's pointer: in IMG_Load that
    // one belongs to a record that is gone on return.
    ws->layout = layout_of(bytes, f.Rmask, f.Gmask, f.Bmask, f.Amask, palette ? ws->palette_rgba : nullptr, colours);
    ws->pixels.assign((size_t)pitch * h, 0);
    SDL_Surface &s = ws->surface;
    s.format = &ws->format;
    s.w = w, s.h = h;
    s.pitch = (Uint16)pitch;
    // Taken only after assign, which allocates the buffer.
    s.pixels = ws->pixels.data();
    s.clip_rect = {0, 0, (Uint16)w, (Uint16)h};
    return &s;
}

extern "C" {

int SDL_Init(Uint32) { return 0; }
void SDL_Quit(void) {}
// The page's one driver shows its canvas.
char *SDL_VideoDriverName(char *namebuf, int maxlen)
{
    if (!namebuf || maxlen < 1)
        return NULL;
    snprintf(namebuf, (size_t)maxlen, "%s", "web");
    return namebuf;
}
int SDL_ShowCursor(int) { return 0; }
void SDL_WM_SetCaption(const char *, const char *) {}
char *SDL_GetError(void) { return last_error; }
// 0 says that no event is waiting, so a loop that drains the queue ends at once.
int SDL_PollEvent(SDL_Event *) { return 0; }
void SDL_PumpEvents(void) {}
int SDL_PeepEvents(SDL_Event *, int, SDL_eventaction, Uint32) { return 0; }
void SDL_UpdateRect(SDL_Surface *, Sint32, Sint32, Uint32, Uint32) {}
char *IMG_GetError(void) { return last_error; }

// The native video surface of a 32-bit mode: red in bits 16..23, no alpha.
SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, Uint32)
{
    if (bpp != 32) {
        set_error("only the 32-bit mode is made here");
        return nullptr;
    }
    // One screen for the whole run: the first call sets its size, and later calls return the same
    // surface with its pixels as they stand.
    static SDL_Surface *screen;
    if (!screen) {
        const uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
        screen = make_surface(width, height, 32, 4, width * 4, masks, nullptr, 0);
    }
    return screen;
}

// Rows padded to 4 bytes, pixels zeroed; a surface with an alpha channel
// blends when blitted, as SDL 2 sets it up.
SDL_Surface *SDL_CreateRGBSurface(Uint32, int width, int height, int depth, Uint32 Rmask, Uint32 Gmask, Uint32 Bmask,
                                  Uint32 Amask)
{
    // The limits keep the narrow fields from wrapping: 16383 pixels of 4 bytes make a pitch of
    // 65532, which fits the 16-bit pitch, and the height fits clip_rect. Only whole-byte depths
    // pass: 8, 16, 24 and 32.
    if (width <= 0 || height <= 0 || width >= 16384 || height >= 65536 || depth < 8 || depth > 32 || depth % 8) {
        set_error("unsupported surface");
        return nullptr;
    }
    const int bytes = depth / 8;
    const uint32_t masks[4] = {Rmask, Gmask, Bmask, Amask};
    // Five pixels of 3 bytes take 15 bytes, rounded up to a pitch of 16.
    SDL_Surface *s = make_surface(width, height, depth, bytes, (width * bytes + 3) & ~3, masks, nullptr, 0);
    if (Amask)
        s->flags |= SDL_SRCALPHA;
    return s;
}

// As SDL_CreateRGBSurface, over the caller's pixels and pitch, which
// outlive the surface.
SDL_Surface *SDL_CreateRGBSurfaceFrom(void *pixels, int width, int height, int depth, int pitch, Uint32 Rmask,
                                      Uint32 Gmask, Uint32 Bmask, Uint32 Amask)
{
    if (!pixels || width <= 0 || height <= 0 || width >= 16384 || height >= 65536 || depth < 8 || depth > 32 ||
        depth % 8 || pitch < width * (depth / 8)) {
        set_error("unsupported surface");
        return nullptr;
    }
    const uint32_t masks[4] = {Rmask, Gmask, Bmask, Amask};
    SDL_Surface *s = make_surface(width, height, depth, depth / 8, pitch, masks, nullptr, 0);
    // Gives back the buffer that make_surface allocated; assigning a new vector releases the
    // memory, where clear() may keep it. SDL_FreeSurface then leaves the caller's pixels alone.
    web_of(s)->pixels = std::vector<uint8_t>();
    s->pixels = pixels;
    if (Amask)
        s->flags |= SDL_SRCALPHA;
    return s;
}

// A field of fewer than 8 bits is widened by repeating its high bits, so
// that its largest value reads as 255.
static Uint8 field_value(Uint32 pixel, Uint32 mask, int shift, int loss)
{
    const Uint32 v = (pixel & mask) >> shift;
    if (loss == 0 || loss >= 8)
        return (Uint8)(loss >= 8 ? 0 : v);
    Uint32 wide = v << loss;
    // Each pass doubles the bits already filled. Five bits of 16 start as 128, and 128 >> 5 adds
    // 4, giving 132; 31 gives 248 | 7 = 255. A single set bit takes three passes: 192, 240, 255.
    for (int have = 8 - loss; have < 8; have *= 2)
        wide |= wide >> have;
    return (Uint8)wide;
}

void SDL_GetRGB(Uint32 pixel, const SDL_PixelFormat *fmt, Uint8 *r, Uint8 *g, Uint8 *b)
{
    if (fmt->palette) {
        // An index past the palette's end reads as black rather than beyond the array.
        const SDL_Color c = pixel < (Uint32)fmt->palette->ncolors ? fmt->palette->colors[pixel] : SDL_Color{0, 0, 0, 0};
        *r = c.r, *g = c.g, *b = c.b;
        return;
    }
    *r = field_value(pixel, fmt->Rmask, fmt->Rshift, fmt->Rloss);
    *g = field_value(pixel, fmt->Gmask, fmt->Gshift, fmt->Gloss);
    *b = field_value(pixel, fmt->Bmask, fmt->Bshift, fmt->Bloss);
}

void SDL_FreeSurface(SDL_Surface *surface)
{
    delete web_of(surface);
}

// The rectangle is clipped in int, so the 16-bit fields cannot wrap: x = -10 with w = 30 fills
// columns 0 to 19. One wholly outside leaves an empty range and draws nothing. Unlike in
// SDL_UpperBlit, dstrect is not written back.
int SDL_FillRect(SDL_Surface *dst, SDL_Rect *dstrect, Uint32 color)
{
    int x0 = 0, y0 = 0, x1 = dst->w, y1 = dst->h;
    if (dstrect) {
        x0 = dstrect->x > 0 ? dstrect->x : 0;
        y0 = dstrect->y > 0 ? dstrect->y : 0;
        x1 = dstrect->x + dstrect->w < dst->w ? dstrect->x + dstrect->w : dst->w;
        y1 = dstrect->y + dstrect->h < dst->h ? dstrect->y + dstrect->h : dst->h;
    }
    const int bytes = dst->format->BytesPerPixel;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            Uint8 *p = (Uint8 *)dst->pixels + y * dst->pitch + x * bytes;
            // Lowest byte first, matching SDL_BYTEORDER: 0x00ff8040 is stored as 40 80 ff 00.
            // Going byte by byte lets a 3-byte pixel be written without touching its neighbour.
            for (int i = 0; i < bytes; i++)
                p[i] = (Uint8)(color >> (8 * i));
        }
    return 0;
}

// A surface's own alpha counts only without an alpha channel.
int SDL_SetAlpha(SDL_Surface *surface, Uint32 flags, Uint8 alpha)
{
    if (flags & SDL_SRCALPHA) {
        if (!surface->format->Amask)
            surface->format->alpha = alpha;
        surface->flags |= SDL_SRCALPHA;
    } else {
        // Turning blending off also forgets the earlier alpha, so turning it on again needs the
        // value passed anew.
        if (!surface->format->Amask)
            surface->format->alpha = 255;
        surface->flags &= ~SDL_SRCALPHA;
    }
    return 0;
}

// Borrows the pixels and palette, so the view is good only while the surface lives. Flags and
// alpha are read afresh, which is how SDL_SetAlpha affects the next blit.
static surface_view view_of(SDL_Surface *s)
{
    surface_view v;
    v.pixels = (uint8_t *)s->pixels;
    v.w = s->w, v.h = s->h, v.pitch = s->pitch;
    v.layout = web_of(s)->layout;
    v.blends = (s->flags & SDL_SRCALPHA) != 0;
    v.alpha = s->format->alpha;
    return v;
}

int SDL_UpperBlit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect)
{
    if (!src || !dst || !src->pixels || !dst->pixels) {
        set_error("SDL_UpperBlit: passed a NULL surface");
        return -1;
    }
    // IMG_Load can set this flag from a record, and blit_surface has no notion of a key, so such a
    // source is refused before drawing.
    if (src->flags & SDL_SRCCOLORKEY) {
        set_error("colour keys are not blitted here");
        return -1;
    }
    const surface_view from = view_of(src);
    surface_view to = view_of(dst);
    blit_rect sr, dr;
    if (srcrect)
        sr = {srcrect->x, srcrect->y, srcrect->w, srcrect->h};
    if (dstrect)
        dr = {dstrect->x, dstrect->y, dstrect->w, dstrect->h};
    // blit_surface works on int copies of the rectangles; dstrect gets the covered area back only
    // on success and keeps its values on failure.
    const int result = blit_surface(from, srcrect ? &sr : nullptr, to, dstrect ? &dr : nullptr);
    if (result < 0)
        set_error("Blit combination not supported");
    else if (dstrect)
        *dstrect = {(Sint16)dr.x, (Sint16)dr.y, (Uint16)dr.w, (Uint16)dr.h};
    return result;
}

// The record of the image that the packer stored under this name.
SDL_Surface *IMG_Load(const char *file)
{
    FILE *f = fopen(file, "rb");
    if (!f) {
        set_error("no such image in the pack");
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(f);
    surface_record rec;
    if (!read_record(bytes.data(), bytes.size(), rec)) {
        set_error("not an image record of the pack");
        return nullptr;
    }
    SDL_Surface *s = make_surface((int)rec.w, (int)rec.h, (int)rec.bits, (int)rec.bytes, (int)rec.pitch, rec.mask,
                                  rec.palette.empty() ? nullptr : rec.palette.data(), (int)rec.palette.size() / 4);
    // The packer stores pitch * h bytes, as many as make_surface allocated from the same pitch and
    // height, so rows copy over with their padding.
    memcpy(s->pixels, rec.pixels.data(), rec.pixels.size());
    // Blending follows the record, not the alpha mask as in SDL_CreateRGBSurface, so the image
    // keeps the state the native loader gave it.
    s->flags = rec.flags & (SDL_SRCALPHA | SDL_SRCCOLORKEY);
    s->format->alpha = (Uint8)rec.alpha;
    s->format->colorkey = rec.colorkey;
    return s;
}

}  // extern "C"
