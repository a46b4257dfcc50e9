/*
 * Draws six 512 by 384 RGB pictures from formulas, with make_picture choosing one by index. Each
 * painter starts from a blank image, works out colours in floating point and stores them through
 * put, which rounds and clamps them to bytes. The star picture alone uses the seed, and it alone
 * paints into a separate buffer of unrounded colours, because its later layers read and alter the
 * earlier ones.
 */
#include "images.h"

#include <algorithm>
#include <cmath>

#include "noise.h"
#include "portable_math.h"

namespace {

constexpr int W = 512, H = 384;

struct rgb {
    double r, g, b;
};

// t is not clamped: outside 0..1 the result runs past a or b, so the callers keep their weights in
// that range.
rgb mix(rgb a, rgb b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

uint8_t byte_of(double v)
{
    // The limits are tested before the cast because converting an out-of-range double to uint8_t
    // is undefined.
    return v <= 0 ? 0 : v >= 255 ? 255 : (uint8_t)(v + 0.5);
}

void put(image &img, int x, int y, rgb c)
{
    // Nothing is bounds-checked: the image must be W pixels wide with three channels, and x and y
    // must lie inside it.
    uint8_t *o = &img.pixels[((size_t)y * W + x) * 3];
    o[0] = byte_of(c.r);
    o[1] = byte_of(c.g);
    o[2] = byte_of(c.b);
}

// Sum of four waves, two of them round, through a cycling rainbow.
image plasma()
{
    image img = blank_image(W, H, 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const double dx = x - 330, dy = y - 140;
            const double ex = x - 120, ey = y - 300;
            const double v = p_sin(x / 23.0) + p_sin(y / 17.0) + p_sin((x + y) / 31.0) +
                             p_sin(std::sqrt(dx * dx + dy * dy) / 14.0) +
                             p_sin(std::sqrt(ex * ex + ey * ey) / 21.0);
            // v stays within -5..5, so the angle covers at most one full turn either way. The
            // offsets 2.1 and 4.2 set the channels about a third of a turn apart.
            const double a = v * p_pi / 2.5;
            put(img, x, y, {128 + 127 * p_sin(a), 128 + 127 * p_sin(a + 2.1), 128 + 127 * p_sin(a + 4.2)});
        }
    return img;
}

// The Mandelbrot set near the seahorse valley, escape time smoothed by
// the logarithm of the final radius.
image fractal()
{
    image img = blank_image(W, H, 3);
    const double cx = -0.7435, cy = 0.1314, scale = 0.0032 / W * 4;
    const int limit = 400;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const double c_re = cx + (x - W / 2) * scale, c_im = cy + (y - H / 2) * scale;
            double zr = 0, zi = 0;
            int n = 0;
            // 256 is the squared escape radius, 16. Stopping this far out, rather than at radius
            // 2, makes the smoothing below more accurate.
            while (n < limit && zr * zr + zi * zi < 256) {
                const double t = zr * zr - zi * zi + c_re;
                zi = 2 * zr * zi + c_im;
                zr = t;
                n++;
            }
            // A point that escapes on the very last step also counts as inside and is painted
            // black.
            if (n == limit) {
                put(img, x, y, {0, 0, 0});
                continue;
            }
            // The squared radius is at least 256 here, so the inner logarithm is at least 8 and
            // the outer one is defined. At exactly 256 the correction is log2(8 / 2) = 2, giving n
            // - 1; a point that overshoots further gets a smaller value, which closes the step
            // between neighbouring counts.
            const double mu = n + 1 - p_log2(p_log2(zr * zr + zi * zi) / 2);
            const double a = mu * 0.12;
            const rgb deep{10, 20, 90}, gold{255, 200, 60}, white{255, 255, 240};
            const double s = 0.5 + 0.5 * p_sin(a);
            put(img, x, y, s < 0.5 ? mix(deep, gold, s * 2) : mix(gold, white, s * 2 - 1));
        }
    return img;
}

// Deep space: a violet nebula, scattered stars, a few large ones with
// glints, and a ringed planet.
image starfield(uint32_t seed)
{
    image img = blank_image(W, H, 3);
    std::vector<rgb> sky((size_t)W * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const double n = tile_fbm(x, y, 512, 3, 5, 0.55, seed);
            const double m = tile_fbm(x, y, 512, 5, 4, 0.5, seed + 7);
            const double cloud = std::clamp(n * 1.6 + 0.1, 0.0, 1.0);
            // m adds red where it is positive and blue where it is negative, so a pixel gets at
            // most one of the two tints.
            sky[(size_t)y * W + x] = {8 + 150 * cloud * cloud + 40 * std::max(m, 0.0), 6 + 40 * cloud * cloud,
                                      24 + 140 * cloud + 60 * std::max(-m, 0.0)};
        }
    for (int i = 0; i < 900; i++) {
        const uint32_t hsh = hash_xy(i, 1, seed);
        // W is 512, so x takes the low nine bits of the hash; y uses the bits above them and so
        // does not follow x.
        const int x = (int)(hsh % W), y = (int)((hsh >> 9) % H);
        const double b = 90 + (hash32(hsh) & 127) + (i < 60 ? 60 : 0);
        // The first 20 stars get arms of 6 pixels, the next 40 arms of 2, and the rest are single
        // pixels.
        const int arm = i < 20 ? 6 : i < 60 ? 2 : 0;
        for (int d = -arm; d <= arm; d++) {
            // With arms of 6 the light drops by a seventh per pixel, leaving b / 7 at the tip. The
            // + 1 also keeps the division valid when arm is 0.
            const double fall = b * (1 - std::fabs((double)d) / (arm + 1));
            for (int k = 0; k < 2; k++) {
                const int px = x + (k ? d : 0), py = y + (k ? 0 : d);
                if (px < 0 || px >= W || py < 0 || py >= H)
                    continue;
                rgb &s = sky[(size_t)py * W + px];
                // Taking the maximum rather than a sum keeps the centre, visited once for each
                // direction, from doubling in brightness.
                s = {std::max(s.r, fall), std::max(s.g, fall), std::max(s.b, fall * 1.1)};
            }
        }
    }
    // Planet: lit from the upper left, banded, with a tilted ring.
    const double pcx = 360, pcy = 250, pr = 80;
    // This pass must follow the stars: the planet overwrites them, while the ring lets 15 percent
    // of the sky through.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const double dx = (x - pcx) / pr, dy = (y - pcy) / pr;
            // Ring in the plane tilted by squashing y and shearing.
            const double rx = dx, ry = (dy - 0.25 * dx) * 4.0;
            const double rr = rx * rx + ry * ry;
            const bool ring = rr > 1.6 * 1.6 && rr < 2.3 * 2.3;
            const bool front = ry > 0;  // the ring's near half covers the planet
            const double d2 = dx * dx + dy * dy;
            rgb &s = sky[(size_t)y * W + x];
            // The far half of the ring fails `front`, so the planet hides it inside the disc;
            // outside the disc both halves reach the ring branch.
            if (d2 < 1 && !(ring && front)) {
                // z is the height of a unit sphere above the picture, real because d2 < 1. The
                // light is the dot product of that surface normal with (-0.5, -0.5, 0.7), a vector
                // of nearly unit length; negative values, facing away, become black.
                const double z = std::sqrt(1 - d2);
                const double light = std::max(0.0, (-dx * 0.5 - dy * 0.5 + z * 0.7));
                const double band = 0.5 + 0.5 * p_sin(dy * 14 + 0.8 * p_sin(dx * 3));
                const rgb base = mix(rgb{200, 120, 60}, rgb{250, 210, 150}, band);
                s = {base.r * light, base.g * light, base.b * light};
            } else if (ring) {
                const double t = (std::sqrt(rr) - 1.6) / 0.7;
                const double shade = 0.6 + 0.4 * p_sin(t * 18);
                s = mix(s, rgb{230 * shade, 200 * shade, 160 * shade}, 0.85);
            }
        }
    for (int i = 0; i < W * H; i++)
        put(img, i % W, i / W, sky[(size_t)i]);
    return img;
}

// Two sets of rings crossing: a moire of bold stripes.
image rings()
{
    image img = blank_image(W, H, 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const double ax = x - 170, ay = y - 170, bx = x - 350, by = y - 230;
            const double ra = std::sqrt(ax * ax + ay * ay), rb = std::sqrt(bx * bx + by * by);
            const double a = p_sin(ra / 5), b = p_sin(rb / 5);
            const rgb one{255, 40, 140}, two{30, 220, 255};
            rgb c{10, 0, 30};
            if (a > 0)
                c = mix(c, one, std::min(1.0, a * 3));
            // Where the first set already painted, the second is mixed at half weight so that both
            // colours show in the crossing.
            if (b > 0)
                c = mix(c, two, std::min(1.0, b * 3) * (a > 0 ? 0.5 : 1));
            put(img, x, y, c);
        }
    return img;
}

// A striped sun sinking into a calm sea, its light broken into lines on
// the water.
image sunset()
{
    image img = blank_image(W, H, 3);
    const double horizon = 250, sx = 256, sy = 215, sr = 110;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            rgb c;
            if (y < horizon) {
                const double t = y / horizon;
                c = t < 0.6 ? mix(rgb{40, 10, 80}, rgb{220, 60, 110}, t / 0.6)
                            : mix(rgb{220, 60, 110}, rgb{255, 170, 60}, (t - 0.6) / 0.4);
                const double dx = x - sx, dy = y - sy;
                const double d = std::sqrt(dx * dx + dy * dy);
                // Gaps across the sun's lower half, widening downwards.
                const int below = y - (int)(sy - 50);
                // The gap grows by one row in each 12-row period: 1 row for `below` 0 to 11, 2 for
                // 12 to 23, and 8 just above the horizon. A gap pixel falls through to the halo
                // branch, where d - sr is negative inside the disc, so its tint is stronger than
                // the 0.35 reached at the rim.
                const bool stripe = below >= 0 && below % 12 < 1 + below / 12;
                if (d < sr && !stripe)
                    c = mix(rgb{255, 240, 120}, rgb{255, 80, 90}, (y - (sy - sr)) / (2 * sr));
                else if (d < sr * 1.6)
                    c = mix(c, rgb{255, 200, 120}, 0.35 * (1 - (d - sr) / (sr * 0.6)));
            } else {
                const double t = (y - horizon) / (H - horizon);
                c = mix(rgb{70, 20, 90}, rgb{10, 4, 40}, t);
                const double half = sr * (1 - t * 0.4);
                const double wave = p_sin(y * 1.7) * 10 * (1 + t * 3);
                // Three rows in every six are lit. The path narrows and fades with t, while `wave`
                // shifts its rows sideways, further towards the viewer.
                if (std::fabs(x - sx + wave) < half && ((int)(y - horizon) % 6) < 3)
                    c = mix(c, rgb{255, 170, 90}, 0.8 * (1 - t));
            }
            put(img, x, y, c);
        }
    return img;
}

// A glowing grid running to the vanishing point, floor and ceiling. Each
// line is drawn about a pixel wide at every depth and fades out before the
// grid gets too fine to show.
image grid()
{
    image img = blank_image(W, H, 3);
    const double cx = W / 2.0, hy = H / 2.0;
    const double depth_scale = 4000, focal = 125, spacing = 10;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // The half pixel keeps dy at least 0.5 away from zero, so the divisions by it below
            // are valid even beside the horizon.
            const double dy = y + 0.5 - hy;
            const double z = depth_scale / std::fabs(dy);
            const double across = (x + 0.5 - cx) * z / focal;
            const double across_px = z / focal;          // world units per pixel sideways
            // This is the size of the slope of depth_scale / |dy|, the change in z from one row to
            // the next.
            const double depth_px = depth_scale / (dy * dy);  // world units per pixel in depth
            // Sideways distance to the nearest line, turned into the distance
            // across it, so lines running low and flat keep their width.
            const double slant = (x + 0.5 - cx) / dy;
            const double du = std::fabs(across - spacing * std::floor(across / spacing + 0.5)) / across_px /
                              std::sqrt(1 + slant * slant);
            const double dv = std::fabs(z - spacing * std::floor(z / spacing + 0.5)) / depth_px;
            // Lines vanish at a spacing of 6 pixels or less and are at full strength from 16.
            // Sideways the spacing is 10 * |dy| / 32 pixels, so those lines start to show about 19
            // rows from the horizon and are full at about 51; the depth lines, at dy * dy / 400,
            // need 49 and 80.
            const double keep_u = std::clamp((spacing / across_px - 6) / 10, 0.0, 1.0);
            const double keep_v = std::clamp((spacing / depth_px - 6) / 10, 0.0, 1.0);
            // A line is solid within 0.3 pixels of its centre and gone at 1.3, which softens its
            // edges. Taking the larger of the two keeps crossings from growing brighter than the
            // lines.
            const double line = std::max(std::clamp(1.3 - du, 0.0, 1.0) * keep_u,
                                         std::clamp(1.3 - dv, 0.0, 1.0) * keep_v);
            const double glow = std::clamp(1 - std::fabs(dy) / 70, 0.0, 1.0);
            const rgb lines = dy > 0 ? rgb{255, 60, 220} : rgb{40, 230, 255};
            rgb c = mix(rgb{8, 0, 24}, rgb{200, 80, 200}, glow * glow);
            c = mix(c, lines, line);
            put(img, x, y, c);
        }
    return img;
}

}  // namespace

image make_picture(int index, uint32_t seed)
{
    switch (index) {
    case 0: return plasma();
    case 1: return fractal();
    case 2: return starfield(seed);
    case 3: return rings();
    case 4: return sunset();
    // Any other index, negative ones included, gives the grid rather than an error.
    default: return grid();
    }
}
