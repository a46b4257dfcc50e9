/* One surface as bytes: its layout (size, pitch, pixel width, masks,
 * palette, the flags and alpha it was loaded with) and its raw pixels. The
 * native packer writes one per image; the page's IMG_Load reads it back.
 *
 *     std::vector<uint8_t> bytes;
 *     append_record(bytes, rec);
 *     surface_record back;
 *     if (!read_record(bytes.data(), bytes.size(), back)) ...   // not a record
 *
 * And the pack, a list of named files (records and the module):
 *
 *     append_pack_header(out, count);  append_pack_file(out, "pic1.png", bytes);
 */
#ifndef QUELLBROOK_WEB_SURFACE_RECORD_H
#define QUELLBROOK_WEB_SURFACE_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct surface_record {
    uint32_t w = 0, h = 0, pitch = 0, bits = 0, bytes = 0;
    uint32_t mask[4] = {};  // red, green, blue, alpha
    uint32_t flags = 0;     // SDL 1.2's SDL_SRCALPHA and SDL_SRCCOLORKEY as loaded
    uint32_t colorkey = 0;
    uint32_t alpha = 255;
    std::vector<uint8_t> palette;  // r, g, b, a per entry
    std::vector<uint8_t> pixels;   // pitch * h bytes
};

const uint32_t record_srcalpha = 0x00010000u, record_srccolorkey = 0x00001000u;

void append_record(std::vector<uint8_t> &out, const surface_record &rec);
// False for anything but a whole, consistent record.
bool read_record(const uint8_t *p, size_t n, surface_record &rec);

void append_pack_header(std::vector<uint8_t> &out, uint32_t files);
void append_pack_file(std::vector<uint8_t> &out, const std::string &name, const std::vector<uint8_t> &bytes);

#endif
