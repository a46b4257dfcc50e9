// quellbrook-icon: draws the program's icon from the show's logo: the
// logo's first letter with its rim and shadow, centred in a transparent
// square and scaled down to SIZE x SIZE pixels. With --maskable, the
// letter on a solid black square instead, all of it inside the central
// circle of 80 % of the side that a home screen's mask always leaves.
//
//     quellbrook-icon build/show/logo.png 48 quellbrook-48.png
//     quellbrook-icon --maskable build/show/logo.png 512 icon-maskable-512.png
//
// The first letter is the first run of columns holding fully opaque pixels
// (the letters and their rims); the soft shadow alone never is, so it does
// not join the letter to the next one. Exit status 0 when OUT is written,
// 1 with a message on stderr otherwise.

#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "png_write.h"

namespace {

struct rgba_image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // RGBA, rows w * 4 bytes apart
    uint8_t alpha(int x, int y) const { return px[((size_t)y * w + x) * 4 + 3]; }
};

bool read_rgba(const char *path, rgba_image &img)
{
    png_image in = {};
    in.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&in, path)) {
        fprintf(stderr, "quellbrook-icon: %s: %s\n", path, in.message);
        return false;
    }
    in.format = PNG_FORMAT_RGBA;
    img.w = (int)in.width;
    img.h = (int)in.height;
    img.px.resize(PNG_IMAGE_SIZE(in));
    if (!png_image_finish_read(&in, nullptr, img.px.data(), 0, nullptr)) {
        fprintf(stderr, "quellbrook-icon: %s: %s\n", path, in.message);
        return false;
    }
    return true;
}

// Columns [x0, x1) and rows [y0, y1) of the first letter, with its soft
// edge; false when the image holds no opaque pixel at all.
bool first_letter(const rgba_image &img, int &x0, int &x1, int &y0, int &y1)
{
    auto opaque_column = [&](int x) {
        for (int y = 0; y < img.h; y++)
            if (img.alpha(x, y) == 255)
                return true;
        return false;
    };
    int start = 0;
    while (start < img.w && !opaque_column(start))
        start++;
    if (start == img.w)
        return false;
    int end = start;
    while (end < img.w && opaque_column(end))
        end++;
    // The soft edge left of the letter belongs to it; right of it the
    // shadow runs into the gap, so half the gap goes with the letter.
    x0 = start;
    while (x0 > 0 && x0 > start - 4) {
        bool any = false;
        for (int y = 0; y < img.h; y++)
            any = any || img.alpha(x0 - 1, y) > 0;
        if (!any)
            break;
        x0--;
    }
    int gap = end;
    while (gap < img.w && !opaque_column(gap))
        gap++;
    x1 = std::min(img.w, end + (gap - end + 1) / 2);
    y0 = img.h;
    y1 = 0;
    for (int y = 0; y < img.h; y++)
        for (int x = x0; x < x1; x++)
            if (img.alpha(x, y) > 0) {
                y0 = std::min(y0, y);
                y1 = std::max(y1, y + 1);
            }
    return y1 > y0;
}

// Weights of source samples [0, n) for each of 'size' output samples that
// share them evenly: a box filter with fractional edges.
std::vector<std::vector<std::pair<int, double>>> box_weights(int n, int size)
{
    std::vector<std::vector<std::pair<int, double>>> w(size);
    const double step = (double)n / size;
    for (int o = 0; o < size; o++) {
        const double a = o * step, b = (o + 1) * step;
        for (int i = (int)a; i < n && i < b; i++) {
            const double overlap = std::min(b, i + 1.0) - std::max(a, (double)i);
            if (overlap > 0)
                w[o].push_back({i, overlap / step});
        }
    }
    return w;
}

// The region centred in a transparent square of side 'side', scaled to
// size x size. Colours are averaged weighted by their alpha, so the
// transparent surround does not darken the letter's edge.
std::vector<uint8_t> icon_pixels(const rgba_image &img, int x0, int x1, int y0, int y1, int side, int size)
{
    const int ox = x0 - (side - (x1 - x0)) / 2, oy = y0 - (side - (y1 - y0)) / 2;
    const auto wx = box_weights(side, size), wy = box_weights(side, size);
    std::vector<uint8_t> out((size_t)size * size * 4);
    for (int v = 0; v < size; v++)
        for (int u = 0; u < size; u++) {
            double sum[4] = {0, 0, 0, 0};
            for (auto [sy, fy] : wy[v])
                for (auto [sx, fx] : wx[u]) {
                    const int x = ox + sx, y = oy + sy;
                    if (x < x0 || x >= x1 || y < y0 || y >= y1)
                        continue;
                    const uint8_t *p = &img.px[((size_t)y * img.w + x) * 4];
                    const double a = p[3] / 255.0 * fx * fy;
                    for (int c = 0; c < 3; c++)
                        sum[c] += p[c] * a;
                    sum[3] += a;
                }
            uint8_t *o = &out[((size_t)v * size + u) * 4];
            for (int c = 0; c < 3; c++)
                o[c] = sum[3] > 0 ? (uint8_t)std::clamp(sum[c] / sum[3] + 0.5, 0.0, 255.0) : 0;
            o[3] = (uint8_t)std::clamp(sum[3] * 255.0 + 0.5, 0.0, 255.0);
        }
    return out;
}

}

int main(int argc, char **argv)
{
    const bool maskable = argc > 1 && strcmp(argv[1], "--maskable") == 0;
    if (maskable) {
        argv++;
        argc--;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: %s [--maskable] LOGO.png SIZE OUT.png\n", argv[0]);
        return 2;
    }
    char *end;
    const long size = strtol(argv[2], &end, 10);
    if (*end || size < 16 || size > 512) {
        fprintf(stderr, "quellbrook-icon: %s: not an icon size (16..512)\n", argv[2]);
        return 2;
    }
    rgba_image logo;
    if (!read_rgba(argv[1], logo))
        return 1;
    int x0, x1, y0, y1;
    if (!first_letter(logo, x0, x1, y0, y1)) {
        fprintf(stderr, "quellbrook-icon: %s: no opaque letter in it\n", argv[1]);
        return 1;
    }
    // A small margin, as icon themes expect, so the letter does not touch
    // the edge of the square.
    // A maskable icon's letter, corners and all, within the safe circle.
    const int w = x1 - x0, h = y1 - y0;
    const int side = maskable ? (int)std::ceil(std::sqrt((double)w * w + (double)h * h) / 0.8) : std::max(w, h) * 17 / 16;
    std::vector<uint8_t> px = icon_pixels(logo, x0, x1, y0, y1, side, (int)size);
    if (maskable)
        for (size_t i = 0; i < px.size(); i += 4) {
            for (int c = 0; c < 3; c++)
                px[i + c] = (uint8_t)((px[i + c] * px[i + 3] + 127) / 255);
            px[i + 3] = 255;
        }
    if (!write_png(argv[3], (int)size, (int)size, 4, px.data(), (size_t)size * 4)) {
        fprintf(stderr, "quellbrook-icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
