#include "blend.h"

#include <stddef.h>
#include <string.h>

// The widening of a field that lost `loss` bits: v * 255 / (2^(8-loss) - 1),
// rounded down; a field of no bits (loss 8) reads as 255.
static uint8_t widen(uint32_t v, int loss)
{
    if (loss == 0)
        return (uint8_t)v;
    if (loss >= 8)
        return 255;
    const uint32_t top = (1u << (8 - loss)) - 1;
    return (uint8_t)(v * 255 / top);
}

pixel_layout layout_of(int bytes, uint32_t rmask, uint32_t gmask, uint32_t bmask, uint32_t amask,
                       const uint8_t *palette, int colours)
{
    pixel_layout l = {};
    l.bytes = bytes;
    const uint32_t masks[4] = {rmask, gmask, bmask, amask};
    for (int c = 0; c < 4; c++) {
        uint32_t m = masks[c];
        l.mask[c] = m;
        l.shift[c] = 0;
        l.loss[c] = 8;
        if (!m)
            continue;
        while (!(m & 1)) {
            m >>= 1;
            l.shift[c]++;
        }
        while (m & 1) {
            m >>= 1;
            l.loss[c]--;
        }
    }
    l.palette = palette;
    l.colours = colours;
    return l;
}

static uint32_t read_raw(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

static void write_raw(uint8_t *p, int bytes, uint32_t v)
{
    for (int i = 0; i < bytes; i++, v >>= 8)
        p[i] = (uint8_t)v;
}

static inline unsigned channel(uint32_t raw, const pixel_layout &l, int c)
{
    return widen((raw & l.mask[c]) >> l.shift[c], l.loss[c]);
}

// r, g, b, a of one pixel. Three-byte pixels are read byte by byte, with
// alpha 255; an index reads its palette entry.
static inline void read_rgba(const uint8_t *p, const pixel_layout &l, unsigned *rgba)
{
    if (l.palette) {
        const uint8_t *e = l.palette + 4 * p[0];
        rgba[0] = e[0], rgba[1] = e[1], rgba[2] = e[2], rgba[3] = e[3];
        return;
    }
    if (l.bytes == 3) {
        rgba[0] = p[l.shift[0] / 8], rgba[1] = p[l.shift[1] / 8], rgba[2] = p[l.shift[2] / 8], rgba[3] = 255;
        return;
    }
    const uint32_t raw = read_raw(p, l.bytes);
    for (int c = 0; c < 4; c++)
        rgba[c] = channel(raw, l, c);
}

static inline void write_rgba(uint8_t *p, const pixel_layout &l, const unsigned *rgba)
{
    if (l.bytes == 3) {
        p[l.shift[0] / 8] = (uint8_t)rgba[0], p[l.shift[1] / 8] = (uint8_t)rgba[1], p[l.shift[2] / 8] = (uint8_t)rgba[2];
        return;
    }
    uint32_t raw = 0;
    for (int c = 0; c < 4; c++)
        raw |= (rgba[c] >> l.loss[c]) << l.shift[c];
    write_raw(p, l.bytes, raw);
}

// SDL's blend: the difference scaled by a / 255, truncated towards zero,
// in int; alpha becomes sa + da - sa * da / 255.
static inline void blend_into(const unsigned *s, unsigned a, unsigned *d)
{
    for (int c = 0; c < 3; c++)
        d[c] = (uint8_t)((int)(s[c] - d[c]) * (int)a / 255 + (int)d[c]);
    d[3] = (uint8_t)(a + d[3] - a * d[3] / 255);
}

// Between two 4-byte layouts with the same colour fields on whole bytes,
// SDL on x86-64 blends by pixel with its MMX routine, which rounds
// otherwise: each byte, alpha too, is s * a / 256 + d * (255 - a) / 256
// (the alpha byte's own source factor is 255), an opaque pixel is copied
// whole and a clear one left alone.
static bool same_colour_bytes(const pixel_layout &from, const pixel_layout &to)
{
    return from.bytes == 4 && to.bytes == 4 && !from.palette && from.mask[0] == to.mask[0] &&
           from.mask[1] == to.mask[1] && from.mask[2] == to.mask[2] && from.shift[0] % 8 == 0 &&
           from.shift[1] % 8 == 0 && from.shift[2] % 8 == 0 && from.shift[3] % 8 == 0 && from.loss[3] == 0;
}

static void blend_same_bytes(const uint8_t *src, int src_pitch, const pixel_layout &from, uint8_t *dst,
                             int dst_pitch, int w, int h)
{
    const uint32_t amask = from.mask[3];
    for (int y = 0; y < h; y++) {
        const uint8_t *s = src + (long)y * src_pitch;
        uint8_t *d = dst + (long)y * dst_pitch;
        for (int x = 0; x < w; x++, s += 4, d += 4) {
            const uint32_t sp = read_raw(s, 4), dp = read_raw(d, 4);
            const uint32_t a32 = sp & amask;
            if (a32 == 0)
                continue;
            if (a32 == amask) {
                write_raw(d, 4, sp);
                continue;
            }
            const unsigned a = a32 >> from.shift[3];
            uint32_t out = 0;
            for (int b = 0; b < 4; b++) {
                const unsigned sb = sp >> (8 * b) & 0xff, db = dp >> (8 * b) & 0xff;
                const unsigned sf = 8 * b == from.shift[3] ? 255 : a;
                unsigned v = ((sb * sf) >> 8) + ((db * (255 - a)) >> 8);
                out |= (v > 255 ? 255 : v) << (8 * b);
            }
            write_raw(d, 4, out);
        }
    }
}

// The same blend by pixel between two 4-byte layouts whose colour fields
// are whole bytes, without the general reading and writing: the show's
// presentation and its logo, every frame. Alpha fields of 8 bits or none.
static bool whole_bytes(const pixel_layout &l)
{
    return l.bytes == 4 && !l.palette && l.loss[0] == 0 && l.loss[1] == 0 && l.loss[2] == 0 &&
           (l.loss[3] == 0 || l.loss[3] == 8);
}

static void blend_whole_bytes(const uint8_t *src, int src_pitch, const pixel_layout &from, uint8_t *dst,
                              int dst_pitch, const pixel_layout &to, int w, int h)
{
    const int sr = from.shift[0], sg = from.shift[1], sb = from.shift[2], sa = from.shift[3];
    const int dr = to.shift[0], dg = to.shift[1], db = to.shift[2], da = to.shift[3];
    const bool src_alpha = from.mask[3] != 0, dst_alpha = to.mask[3] != 0;
    for (int y = 0; y < h; y++) {
        const uint8_t *s = src + (long)y * src_pitch;
        uint8_t *d = dst + (long)y * dst_pitch;
        for (int x = 0; x < w; x++, s += 4, d += 4) {
            uint32_t sp, dp;
            memcpy(&sp, s, 4);
            const unsigned a = src_alpha ? sp >> sa & 0xff : 255;
            if (a == 0)
                continue;
            memcpy(&dp, d, 4);
            unsigned c[4] = {dp >> dr & 0xff, dp >> dg & 0xff, dp >> db & 0xff, dst_alpha ? dp >> da & 0xff : 255};
            const unsigned sc[3] = {sp >> sr & 0xff, sp >> sg & 0xff, sp >> sb & 0xff};
            blend_into(sc, a, c);
            uint32_t out = c[0] << dr | c[1] << dg | c[2] << db;
            if (dst_alpha)
                out |= c[3] << da;
            memcpy(d, &out, 4);
        }
    }
}

// A picture of three bytes a pixel at its own alpha onto such a layout,
// likewise: the show's pictures.
static void blend_three_bytes(const uint8_t *src, int src_pitch, const pixel_layout &from, uint8_t *dst,
                              int dst_pitch, const pixel_layout &to, int w, int h, unsigned a)
{
    const int sr = from.shift[0] / 8, sg = from.shift[1] / 8, sb = from.shift[2] / 8;
    const int dr = to.shift[0], dg = to.shift[1], db = to.shift[2], da = to.shift[3];
    const bool dst_alpha = to.mask[3] != 0;
    for (int y = 0; y < h; y++) {
        const uint8_t *s = src + (long)y * src_pitch;
        uint8_t *d = dst + (long)y * dst_pitch;
        for (int x = 0; x < w; x++, s += 3, d += 4) {
            uint32_t dp;
            memcpy(&dp, d, 4);
            unsigned c[4] = {dp >> dr & 0xff, dp >> dg & 0xff, dp >> db & 0xff, dst_alpha ? dp >> da & 0xff : 255};
            const unsigned sc[3] = {s[sr], s[sg], s[sb]};
            blend_into(sc, a, c);
            uint32_t out = c[0] << dr | c[1] << dg | c[2] << db;
            if (dst_alpha)
                out |= c[3] << da;
            memcpy(d, &out, 4);
        }
    }
}

void blend_rect(const uint8_t *src, int src_pitch, const pixel_layout &from, uint8_t *dst, int dst_pitch,
                const pixel_layout &to, int w, int h, blend_kind kind, unsigned alpha)
{
    if (kind == blend_surface_alpha && alpha == 0)
        return;
    if (kind == blend_pixel_alpha && from.mask[3] && same_colour_bytes(from, to)) {
        blend_same_bytes(src, src_pitch, from, dst, dst_pitch, w, h);
        return;
    }
    if (kind == blend_pixel_alpha && whole_bytes(from) && whole_bytes(to)) {
        blend_whole_bytes(src, src_pitch, from, dst, dst_pitch, to, w, h);
        return;
    }
    if (kind == blend_surface_alpha && from.bytes == 3 && !from.palette && whole_bytes(to)) {
        blend_three_bytes(src, src_pitch, from, dst, dst_pitch, to, w, h, alpha);
        return;
    }
    for (int y = 0; y < h; y++) {
        const uint8_t *s = src + (long)y * src_pitch;
        uint8_t *d = dst + (long)y * dst_pitch;
        for (int x = 0; x < w; x++, s += from.bytes, d += to.bytes) {
            unsigned sp[4], dp[4];
            read_rgba(s, from, sp);
            if (kind == blend_copy) {
                if (!from.mask[3] || from.palette)
                    sp[3] = 255;
                write_rgba(d, to, sp);
                continue;
            }
            const unsigned a = kind == blend_surface_alpha ? alpha : sp[3];
            if (a == 0)
                continue;
            read_rgba(d, to, dp);
            blend_into(sp, a, dp);
            write_rgba(d, to, dp);
        }
    }
}

// The SDL 1.2 layer saves the destination's alpha bytes before a blending
// blit onto a surface with alpha, over the region from the blit's position
// to the surface's far corner, and puts them back after it in order, row by
// row over the rectangle the blit finally covered. Where that rectangle is
// narrower than the saved region, the saved rows and the put-back rows do
// not line up: the bytes put back are the saved ones in their order. This
// keeps exactly that.
static void alpha_bytes(surface_view &s, const blit_rect &r, uint8_t *saved, bool put_back)
{
    const pixel_layout &l = s.layout;
    size_t k = 0;
    for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++, k++) {
            uint8_t *p = s.pixels + (long)(r.y + y) * s.pitch + (long)(r.x + x) * l.bytes;
            uint32_t v = read_raw(p, l.bytes);
            if (put_back)
                write_raw(p, l.bytes, (v & ~l.mask[3]) | (((uint32_t)saved[k] << l.shift[3]) & l.mask[3]));
            else
                saved[k] = (uint8_t)((v & l.mask[3]) >> l.shift[3]);
        }
}

bool blit_known(const surface_view &src, const pixel_layout &onto)
{
    const pixel_layout &l = src.layout;
    if (src.blends && l.mask[3] && !l.palette)
        return l.bytes == 4 || l.bytes == 2;
    if (src.blends) {
        const bool same = l.bytes == 4 && l.mask[0] == onto.mask[0] && l.mask[1] == onto.mask[1] && l.mask[2] == onto.mask[2];
        if (l.palette)
            return src.alpha != 255;
        return l.bytes == 2 || l.bytes == 3 || (l.bytes == 4 && !same);
    }
    return l.palette || l.bytes == 3;
}

int blit_surface(const surface_view &src, const blit_rect *srcrect, surface_view &dst, blit_rect *dstrect)
{
    if (src.layout.palette && src.blends && src.alpha == 255 && !src.layout.mask[3])
        return -1;
    // The region whose alpha is kept: the rectangle's position only.
    blit_rect region = {0, 0, dst.w, dst.h};
    if (dstrect) {
        const int x0 = dstrect->x > 0 ? dstrect->x : 0, y0 = dstrect->y > 0 ? dstrect->y : 0;
        const int x1 = dstrect->x + dst.w < dst.w ? dstrect->x + dst.w : dst.w;
        const int y1 = dstrect->y + dst.h < dst.h ? dstrect->y + dst.h : dst.h;
        region = {x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0};
        if (region.w == 0 || region.h == 0)
            region.w = region.h = 0;
    }
    const bool save = src.blends && dst.layout.bytes >= 2 && dst.layout.mask[3] &&
                      (src.alpha != 255 || src.layout.mask[3]) && region.w > 0 && region.h > 0;
    static uint8_t *saved;
    static size_t saved_size;
    if (save && saved_size < (size_t)region.w * region.h) {
        delete[] saved;
        saved_size = (size_t)region.w * region.h;
        saved = new uint8_t[saved_size];
    }
    if (save)
        alpha_bytes(dst, region, saved, false);

    // SDL 2's clipping.
    int dx = dstrect ? dstrect->x : 0, dy = dstrect ? dstrect->y : 0;
    int sx, sy, w, h;
    if (srcrect) {
        sx = srcrect->x, w = srcrect->w;
        if (sx < 0) {
            w += sx;
            dx -= sx;
            sx = 0;
        }
        if (src.w - sx < w)
            w = src.w - sx;
        sy = srcrect->y, h = srcrect->h;
        if (sy < 0) {
            h += sy;
            dy -= sy;
            sy = 0;
        }
        if (src.h - sy < h)
            h = src.h - sy;
    } else {
        sx = sy = 0;
        w = src.w, h = src.h;
    }
    int d = -dx;
    if (d > 0) {
        w -= d;
        dx += d;
        sx += d;
    }
    d = dx + w - dst.w;
    if (d > 0)
        w -= d;
    d = -dy;
    if (d > 0) {
        h -= d;
        dy += d;
        sy += d;
    }
    d = dy + h - dst.h;
    if (d > 0)
        h -= d;

    blit_rect covered = {dx, dy, 0, 0};
    if (w > 0 && h > 0) {
        blend_kind kind = blend_copy;
        if (src.blends)
            kind = !src.layout.mask[3] && src.alpha != 255 ? blend_surface_alpha : blend_pixel_alpha;
        blend_rect(src.pixels + (long)sy * src.pitch + (long)sx * src.layout.bytes, src.pitch, src.layout,
                   dst.pixels + (long)dy * dst.pitch + (long)dx * dst.layout.bytes, dst.pitch, dst.layout, w, h, kind,
                   src.alpha);
        covered.w = w, covered.h = h;
    }
    if (save)
        alpha_bytes(dst, dstrect ? covered : region, saved, true);
    if (dstrect)
        *dstrect = covered;
    return 0;
}
