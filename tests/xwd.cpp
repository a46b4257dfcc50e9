/*
 * Turns the bytes of a screen dump into packed 0xRRGGBB pixels and writes such pixels out as PNG.
 * read_xwd resolves byte order, row stride and channel masks from the header, so the PNG functions
 * see only the packed form. A dump it rejects leaves the caller's image as it was.
 */
#include "xwd.h"

#include <stdlib.h>

#include "png_write.h"

// The header is 25 big-endian 32-bit fields, then the window name, then
// 12 bytes per colour map entry, then the rows.
static uint32_t field(const std::string &b, int i)
{
    const unsigned char *p = (const unsigned char *)b.data() + 4 * i;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Counts the zero bits below the lowest set bit: 0xff00 gives 8. A zero mask gives 0; without that
// test the loop would never end.
static int shift_of(uint32_t mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        s++;
    }
    return s;
}

bool read_xwd(const std::string &b, xwd_image *out)
{
    // field() checks no bounds, so all 25 fields of 4 bytes must be present before the first call.
    if (b.size() < 100)
        return false;
    const uint32_t header_size = field(b, 0), format = field(b, 2), w = field(b, 4), h = field(b, 5);
    const uint32_t byte_order = field(b, 7), bits_per_pixel = field(b, 11), bytes_per_line = field(b, 12);
    const uint32_t red = field(b, 14), green = field(b, 15), blue = field(b, 16), ncolors = field(b, 19);
    if (format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24) || w == 0 || h == 0 || w > 8192 || h > 8192)
        return false;
    const size_t start = (size_t)header_size + 12 * (size_t)ncolors;
    if (start + (size_t)bytes_per_line * h > b.size())
        return false;
    const int bytes = bits_per_pixel / 8;
    out->w = (int)w;
    out->h = (int)h;
    out->rgb.assign((size_t)w * h, 0);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const unsigned char *p = (const unsigned char *)b.data() + start + (size_t)y * bytes_per_line + x * bytes;
            uint32_t v = 0;
            // Byte order 0 puts the least significant byte first: of 4 bytes, p[1] moves up 8
            // bits, otherwise 16.
            for (int i = 0; i < bytes; i++)
                v |= (uint32_t)p[i] << (byte_order == 0 ? 8 * i : 8 * (bytes - 1 - i));
            const uint32_t r = (v & red) >> shift_of(red), g = (v & green) >> shift_of(green),
                           bl = (v & blue) >> shift_of(blue);
            out->rgb[(size_t)y * w + x] = r << 16 | g << 8 | bl;
        }
    return true;
}

bool write_xwd_png(const xwd_image &shot, const std::string &path)
{
    std::vector<uint8_t> rgb;
    for (uint32_t v : shot.rgb)
        rgb.insert(rgb.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    // The rows were packed without padding, so the stride is three bytes per pixel.
    return write_png(path.c_str(), shot.w, shot.h, 3, rgb.data(), size_t(shot.w) * 3);
}

void save_screenshot(const xwd_image &shot, const std::string &name)
{
    const char *dir = getenv("QB_SCREENSHOT_DIR");
    if (dir && shot.w != 0)
        write_xwd_png(shot, std::string(dir) + "/" + name + ".png");
}
