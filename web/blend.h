/* How one rectangle of pixels lands on another, byte for byte as the show's
 * SDL (SDL 1.2 over SDL 2.26) lands it: the page composes with these, the
 * native tests hold them to SDL on every value.
 *
 *     pixel_layout from = layout_of(bytes, rmask, gmask, bmask, amask, palette, colours);
 *     blend_rect(src, src_pitch, from, dst, dst_pitch, to, w, h, blend_pixel_alpha, 255);
 *
 *     blit_surface(picture, nullptr, buffer, nullptr);   // SDL_UpperBlit's whole rule
 *
 * Channels are read as SDL reads them (a field of fewer than 8 bits widened
 * by its table, a missing alpha read as 255, three-byte pixels byte by
 * byte) and written back narrowed; a destination without alpha gets 0 there.
 * Plain C++, no SDL: the same source builds natively and for WebAssembly.
 */
#ifndef QUELLBROOK_WEB_BLEND_H
#define QUELLBROOK_WEB_BLEND_H

#include <stdint.h>

struct pixel_layout {
    int bytes;              // 1 to 4 bytes a pixel
    uint32_t mask[4];       // red, green, blue, alpha
    uint8_t shift[4], loss[4];
    const uint8_t *palette;  // r, g, b, a per entry, for one-byte indexed pixels; else null
    int colours;
};

// Shifts and losses worked out from the masks, as SDL does.
pixel_layout layout_of(int bytes, uint32_t rmask, uint32_t gmask, uint32_t bmask, uint32_t amask,
                       const uint8_t *palette, int colours);

enum blend_kind {
    blend_copy,           // converted, no blending; alpha from the source, or opaque
    blend_surface_alpha,  // every pixel at one alpha (a picture at 128)
    blend_pixel_alpha,    // each pixel at its own alpha; alpha 0 leaves the pixel alone
};

// w x h pixels from src onto dst, both already clipped.
void blend_rect(const uint8_t *src, int src_pitch, const pixel_layout &from, uint8_t *dst, int dst_pitch,
                const pixel_layout &to, int w, int h, blend_kind kind, unsigned alpha);

// A surface as a blit sees it. `blends` is SDL 1.2's SDL_SRCALPHA flag;
// alpha is the surface's own alpha (255 when it has an alpha channel).
struct surface_view {
    uint8_t *pixels;
    int w, h, pitch;
    pixel_layout layout;
    bool blends;
    unsigned alpha;
};

struct blit_rect {
    int x, y, w, h;
};

// SDL_UpperBlit of the SDL 1.2 layer over SDL 2, to the byte: the source
// rectangle (or all of src) at dstrect's position (or 0, 0), clipped to
// both surfaces; a surface with an alpha channel blends by pixel, one
// without at its own alpha below 255, anything else is copied. A blending
// blit onto a surface with alpha keeps the destination's alpha bytes the
// way that layer keeps them (see blend.cpp). dstrect, when given, becomes
// the rectangle covered, 0 x 0 when nothing was.
// -1, with nothing drawn, where SDL 2 has no blit either: a palette
// surface that blends at alpha 255.
int blit_surface(const surface_view &src, const blit_rect *srcrect, surface_view &dst, blit_rect *dstrect);

// Whether the blit of src onto a surface of layout onto is one that the
// native tests hold to SDL on every value: blending by pixel from 2 or 4
// bytes; at the surface's alpha from 2 or 3 bytes, 4 bytes whose colour
// fields differ from the destination's, or a palette (below 255); copies
// from a palette or 3 bytes. The packer refuses images blitted otherwise.
bool blit_known(const surface_view &src, const pixel_layout &onto);

#endif
