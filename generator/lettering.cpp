/*
 * Turns lines of text into an 8-bit coverage map with FreeType, and derives from such a map either
 * a thickened copy or a field of distances to the letters. Each line is measured first, shrunk
 * until it fits, then drawn centred. The derived forms share no state and need only a finished map
 * of w * h bytes, row by row.
 */
#include "lettering.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdio.h>

namespace {

// The kerning between two glyphs in 26.6 units; 0 where the font has none.
long kerning(FT_Face face, FT_UInt prev, FT_UInt glyph)
{
    FT_Vector k;
    // Glyph 0 means the start of a line or a character the font lacks; neither is kerned.
    if (prev && glyph && FT_Get_Kerning(face, prev, glyph, FT_KERNING_UNFITTED, &k) == 0)
        return k.x;
    return 0;
}

// Advance of the whole line in 26.6 units, kerning included.
long line_advance(FT_Face face, const char *s)
{
    long pen = 0;
    FT_UInt prev = 0;
    for (; *s; s++) {
        const FT_UInt glyph = FT_Get_Char_Index(face, (unsigned char)*s);
        pen += kerning(face, prev, glyph);
        // Unhinted as in draw_line, so that measuring and drawing add up the same advances.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING) == 0)
            pen += face->glyph->advance.x;
        prev = glyph;
    }
    return pen;
}

// Draws from pen, in 26.6 units: 1384 splits into pixel 21 and a fraction of 40/64, which is
// shifted into the outline before rendering. Pixels outside the map are dropped.
void draw_line(FT_Face face, const char *s, long pen, int baseline, int w, int h,
               std::vector<uint8_t> *coverage)
{
    FT_UInt prev = 0;
    for (; *s; s++) {
        const FT_UInt glyph = FT_Get_Char_Index(face, (unsigned char)*s);
        pen += kerning(face, prev, glyph);
        prev = glyph;
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING) != 0)
            continue;
        // Whole-pixel pen positions: the bitmap is placed, never resampled.
        FT_Outline_Translate(&face->glyph->outline, (pen & 63), 0);
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            continue;
        const FT_Bitmap &bm = face->glyph->bitmap;
        const int left = (int)(pen >> 6) + face->glyph->bitmap_left;
        const int top = baseline - face->glyph->bitmap_top;
        for (unsigned r = 0; r < bm.rows; r++) {
            const int y = top + (int)r;
            if (y < 0 || y >= h)
                continue;
            for (unsigned c = 0; c < bm.width; c++) {
                const int x = left + (int)c;
                if (x < 0 || x >= w)
                    continue;
                uint8_t &dst = (*coverage)[(size_t)y * w + x];
                // Glyph boxes can overlap; keeping the larger value stops an empty corner from
                // erasing a neighbour.
                dst = std::max(dst, bm.buffer[r * bm.pitch + c]);
            }
        }
        pen += face->glyph->advance.x;
    }
}

}  // namespace

bool letter_lines(const char *font_path, const text_line *lines, int count, int w, int h,
                  int margin, std::vector<uint8_t> *coverage)
{
    coverage->assign((size_t)w * h, 0);
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        fprintf(stderr, "quellbrook-assets: FreeType does not start\n");
        return false;
    }
    FT_Face face;
    if (FT_New_Face(lib, font_path, 0, &face) != 0) {
        fprintf(stderr, "quellbrook-assets: cannot load the font %s (package fonts-dejavu-core)\n",
                font_path);
        FT_Done_FreeType(lib);
        return false;
    }
    bool ok = true;
    for (int i = 0; i < count && ok; i++) {
        int size = lines[i].size;
        long advance = 0;
        // Shrinks a pixel at a time until the line fits between the margins: w 512 and margin 16
        // leave 480 * 64 = 30720 units. Size 9 is the last one tried, and a line still too wide
        // there is drawn anyway.
        for (; size > 8; size--) {
            // Height as a percentage of size: size 40 with tall 150 asks for 40 by 60 pixels.
            const int tall = lines[i].tall > 0 ? lines[i].tall : 100;
            if (FT_Set_Pixel_Sizes(face, (FT_UInt)size, (FT_UInt)(size * tall / 100)) != 0) {
                fprintf(stderr, "quellbrook-assets: the font %s cannot be set at %d pixels\n",
                        font_path, size);
                ok = false;
                break;
            }
            advance = line_advance(face, lines[i].text);
            if (advance <= (long)(w - 2 * margin) * 64)
                break;
        }
        if (ok)
            draw_line(face, lines[i].text, ((long)w * 64 - advance) / 2, lines[i].baseline, w, h,
                      coverage);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok;
}

// Each output pixel takes the largest weighted coverage around it, so letters grow by about radius
// with a soft edge.
std::vector<uint8_t> spread(const std::vector<uint8_t> &coverage, int w, int h, double radius)
{
    // Weights hit 0 at radius + 1: for radius 2.5, distance 3 weighs 0.5 and distance 4 nothing,
    // so 3 is far enough.
    const int reach = (int)radius + 1;
    // Weight of each offset: 1 inside the radius, fading over one pixel.
    std::vector<double> weight((size_t)(2 * reach + 1) * (2 * reach + 1));
    for (int dy = -reach; dy <= reach; dy++)
        for (int dx = -reach; dx <= reach; dx++) {
            const double d = std::sqrt((double)(dx * dx + dy * dy));
            weight[(size_t)(dy + reach) * (2 * reach + 1) + (dx + reach)] =
                std::clamp(radius + 1 - d, 0.0, 1.0);
        }
    std::vector<uint8_t> out((size_t)w * h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double best = 0;
            for (int dy = -reach; dy <= reach; dy++) {
                const int sy = y + dy;
                if (sy < 0 || sy >= h)
                    continue;
                for (int dx = -reach; dx <= reach; dx++) {
                    const int sx = x + dx;
                    if (sx < 0 || sx >= w)
                        continue;
                    const uint8_t c = coverage[(size_t)sy * w + sx];
                    if (c)
                        best = std::max(best, c * weight[(size_t)(dy + reach) * (2 * reach + 1) + (dx + reach)]);
                }
            }
            out[(size_t)y * w + x] = (uint8_t)(best + 0.5);
        }
    return out;
}

namespace {

// Squared distance along one line to the nearest zero of f, by the lower
// envelope of parabolas rooted at every sample (Felzenszwalb and
// Huttenlocher); exact, and only +, -, *, / on doubles.
void distance_1d(const double *f, int n, double *d, std::vector<int> &v, std::vector<double> &z)
{
    const double inf = std::numeric_limits<double>::infinity();
    int k = 0;
    v[0] = 0;
    z[0] = -inf;
    z[1] = inf;
    for (int q = 1; q < n; q++) {
        double s;
        for (;;) {
            const int p = v[k];
            // Where parabola q drops below p: with f 0 at p = 0 and q = 4, s is 16 / 8 = 2, the
            // midpoint.
            s = ((f[q] + (double)q * q) - (f[p] + (double)p * p)) / (2.0 * q - 2.0 * p);
            if (s > z[k])
                break;
            // The newest parabola is beaten before its own range begins, so it goes. A finite s
            // always exceeds z[0], minus infinity, which keeps k from going below 0.
            k--;
        }
        k++;
        v[k] = q;
        z[k] = s;
        z[k + 1] = inf;
    }
    k = 0;
    for (int q = 0; q < n; q++) {
        while (z[k + 1] < q)
            k++;
        d[q] = (double)(q - v[k]) * (q - v[k]) + f[v[k]];
    }
}

}  // namespace

// Columns first, then rows over their squared results: a letter pixel 4 rows down and 3 columns
// across gives 16, then 16 + 9, root 5. The root waits for the second pass because the parabolas
// add squares.
std::vector<double> distance_to_letters(const std::vector<uint8_t> &coverage, int w, int h)
{
    // The scratch buffers serve both passes, so they fit the longer side; z needs one more entry
    // for the closing infinity.
    const int n = std::max(w, h);
    std::vector<double> grid((size_t)w * h), line(n), out(n), z(n + 1);
    std::vector<int> v(n);
    // Large but finite: subtracting two infinities in distance_1d would give NaN, s > z[k] would
    // fail and k would run below 0. A map without letters yields distances near 1e10.
    for (size_t i = 0; i < grid.size(); i++)
        grid[i] = coverage[i] >= 128 ? 0 : 1e20;
    for (int x = 0; x < w; x++) {
        for (int y = 0; y < h; y++)
            line[y] = grid[(size_t)y * w + x];
        distance_1d(line.data(), h, out.data(), v, z);
        for (int y = 0; y < h; y++)
            grid[(size_t)y * w + x] = out[y];
    }
    for (int y = 0; y < h; y++) {
        distance_1d(&grid[(size_t)y * w], w, out.data(), v, z);
        for (int x = 0; x < w; x++)
            grid[(size_t)y * w + x] = std::sqrt(out[x]);
    }
    return grid;
}
