// Sharp fill: nearest-neighbour to a whole scale, then linear to the fit,
// as two one-dimensional passes over tables made once per room size.

#include "sharp_fill.h"

#include <string.h>

#include <algorithm>

namespace {

const int screen_w = 640, screen_h = 480;
const int picture_x = 64, picture_y = 48, picture_w = 512, picture_h = 384;

// Output pixel i of out (centres at i + 1/2) samples the blown-up line of
// source * scale pixels linearly; blown-up pixel j is source pixel
// j / scale. Exact integer arithmetic, so a whole scale has weight 0 at
// every pixel.
fill_axis plan_axis(int source, int out, int scale)
{
    fill_axis a;
    a.lo.resize(out), a.hi.resize(out), a.weight.resize(out);
    const long long blown = (long long)source * scale, den = 2LL * out;
    for (int i = 0; i < out; i++) {
        // Position in the blown-up line, times den: (i + 1/2) * blown / out - 1/2.
        const long long at = (2LL * i + 1) * blown - out;
        long long j = at < 0 ? 0 : at / den, frac = at < 0 ? 0 : at % den;
        const long long next = std::min(j + 1, blown - 1);
        a.lo[i] = int32_t(j / scale);
        a.hi[i] = int32_t(next / scale);
        a.weight[i] = a.lo[i] == a.hi[i] ? 0 : uint16_t((frac * 256 + den / 2) / den);
        if (a.weight[i] != 0)
            a.mixed.push_back(i);
    }
    return a;
}

// (a * (256 - w) + b * w) / 256 per 8-bit channel, rounded; w 0 gives a.
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t w)
{
    const uint32_t v = 256 - w;
    const uint32_t even = (((a & 0xff00ff) * v + (b & 0xff00ff) * w + 0x800080) >> 8) & 0xff00ff;
    const uint32_t odd = (((a >> 8) & 0xff00ff) * v + ((b >> 8) & 0xff00ff) * w + 0x800080) & 0xff00ff00;
    return even | odd;
}

// Rows a and b mixed into out as mix() does, byte by byte: each channel's
// sum fits 16 bits, and a loop of plain bytes becomes vector code.
void mix_row(const uint32_t *a, const uint32_t *b, uint32_t w, uint32_t *out, int n)
{
    const uint8_t *__restrict in_a = (const uint8_t *)a, *__restrict in_b = (const uint8_t *)b;
    uint8_t *__restrict to = (uint8_t *)out;
    const uint16_t v = uint16_t(256 - w), u = uint16_t(w);
    int i = 0;
#ifdef __wasm_simd128__
    // The page's build: eight channels at once, widened to 16 bits.
    typedef uint8_t u8x8 __attribute__((vector_size(8)));
    typedef uint16_t u16x8 __attribute__((vector_size(16)));
    for (; i + 8 <= 4 * n; i += 8) {
        u8x8 x, y;
        memcpy(&x, in_a + i, 8);
        memcpy(&y, in_b + i, 8);
        const u16x8 sum = __builtin_convertvector(x, u16x8) * v + __builtin_convertvector(y, u16x8) * u + 128;
        const u8x8 r = __builtin_convertvector(sum >> 8, u8x8);
        memcpy(to + i, &r, 8);
    }
#endif
    for (; i < 4 * n; i++)
        to[i] = uint8_t(uint16_t(in_a[i] * v + in_b[i] * u + 128) >> 8);
}

const uint32_t *wide_row(sharp_fill &f, const uint32_t *screen, int pitch, int row)
{
    std::vector<uint32_t> &out = f.wide[row & 1];
    if (f.wide_row[row & 1] != row) {
        const uint32_t *in = screen + (size_t)(f.source_y + row) * pitch + f.source_x;
        const int32_t *lo = f.columns.lo.data(), *hi = f.columns.hi.data();
        const uint16_t *w = f.columns.weight.data();
        // Most columns take one pixel as it is (a weight of 0 mixes to
        // it exactly); only the blended ones are mixed.
        for (int x = 0; x < f.w; x++)
            out[x] = in[lo[x]];
        for (const int32_t x : f.columns.mixed)
            out[x] = mix(in[lo[x]], in[hi[x]], w[x]);
        f.wide_row[row & 1] = row;
    }
    return out.data();
}

}

sharp_fill plan_fill(int room_w, int room_h, fill_options o)
{
    sharp_fill f;
    const int sw = o.crop ? picture_w : screen_w, sh = o.crop ? picture_h : screen_h;
    f.source_x = o.crop ? picture_x : 0, f.source_y = o.crop ? picture_y : 0;
    room_w = std::max(room_w, 0), room_h = std::max(room_h, 0);
    const int whole = std::min(room_w / sw, room_h / sh);
    if (o.whole && whole >= 1) {
        f.w = sw * whole, f.h = sh * whole;
    } else if ((long long)room_w * sh >= (long long)room_h * sw) {
        // 4:3 both ways round, the width rounded to the nearest pixel.
        f.h = room_h, f.w = int(((long long)room_h * sw * 2 + sh) / (2LL * sh));
    } else {
        f.w = room_w, f.h = int(((long long)room_w * sh * 2 + sw) / (2LL * sw));
    }
    f.w = std::min(f.w, room_w), f.h = std::min(f.h, room_h);
    f.x = (room_w - f.w) / 2, f.y = (room_h - f.h) / 2;
    if (f.w == 0 || f.h == 0) {
        f.w = f.h = 0;
        return f;
    }
    f.scale_x = std::max(1, (f.w + sw - 1) / sw), f.scale_y = std::max(1, (f.h + sh - 1) / sh);
    f.columns = plan_axis(sw, f.w, f.scale_x);
    f.rows = plan_axis(sh, f.h, f.scale_y);
    f.wide[0].resize(f.w), f.wide[1].resize(f.w);
    return f;
}

void draw_fill(sharp_fill &f, const uint32_t *screen, int screen_pitch, uint32_t *room, int room_pitch)
{
    // Rows kept from an earlier screen are stale.
    f.wide_row[0] = f.wide_row[1] = -1;
    const size_t row_bytes = sizeof(uint32_t) * size_t(f.w);
    for (int y = 0; y < f.h; y++) {
        uint32_t *out = room + (size_t)(f.y + y) * room_pitch + f.x;
        const uint32_t *a = wide_row(f, screen, screen_pitch, f.rows.lo[y]);
        const uint32_t w = f.rows.weight[y];
        if (w == 0) {
            memcpy(out, a, row_bytes);
            continue;
        }
        mix_row(a, wide_row(f, screen, screen_pitch, f.rows.hi[y]), w, out, f.w);
    }
}
