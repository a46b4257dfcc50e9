/*
 * Turns a surface's layout and pixels into a flat byte record and back, and builds the pack of
 * named files. Numbers are written through put32 as four bytes, lowest first. They carry no tags,
 * so append_record and read_record must keep the same order of thirteen header numbers. In a pack,
 * the header with its count comes first, then the files one after another.
 */
#include "surface_record.h"

#include <string.h>

static const char record_magic[8] = {'Q', 'B', 'S', 'U', 'R', 'F', '1', 0};
static const char pack_magic[8] = {'Q', 'B', 'P', 'A', 'C', 'K', '1', 0};

static void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

void append_record(std::vector<uint8_t> &out, const surface_record &rec)
{
    out.insert(out.end(), record_magic, record_magic + 8);
    const uint32_t head[] = {rec.w,       rec.h,       rec.pitch, rec.bits,     rec.bytes,
                             rec.mask[0], rec.mask[1], rec.mask[2], rec.mask[3], rec.flags,
                             rec.colorkey, rec.alpha, (uint32_t)(rec.palette.size() / 4)};
    for (uint32_t v : head)
        put32(out, v);
    out.insert(out.end(), rec.palette.begin(), rec.palette.end());
    out.insert(out.end(), rec.pixels.begin(), rec.pixels.end());
}

// The header fields are stored in rec before they are checked, so after false its contents mean
// nothing.
bool read_record(const uint8_t *p, size_t n, surface_record &rec)
{
    const size_t head = 8 + 13 * 4;
    if (n < head || memcmp(p, record_magic, 8) != 0)
        return false;
    uint32_t v[13];
    for (int i = 0; i < 13; i++)
        v[i] = p[8 + 4 * i] | (uint32_t)p[9 + 4 * i] << 8 | (uint32_t)p[10 + 4 * i] << 16 | (uint32_t)p[11 + 4 * i] << 24;
    rec.w = v[0], rec.h = v[1], rec.pitch = v[2], rec.bits = v[3], rec.bytes = v[4];
    for (int c = 0; c < 4; c++)
        rec.mask[c] = v[5 + c];
    rec.flags = v[9], rec.colorkey = v[10], rec.alpha = v[11];
    const uint64_t colours = v[12];
    // Checked before anything is copied: the pitch must hold a full row and fit SDL_Surface's 16
    // bits, and only one-byte pixels may have a palette.
    if (rec.bytes < 1 || rec.bytes > 4 || rec.w == 0 || rec.h == 0 || rec.w > 16384 || rec.h > 16384 ||
        rec.pitch < (uint64_t)rec.w * rec.bytes || rec.pitch > 65535 || colours > 256 ||
        (colours && rec.bytes != 1))
        return false;
    // The length must match exactly, so cut or trailing bytes fail: 2 rows of pitch 4 with 256
    // colours need 60 + 1024 + 8 = 1092.
    const uint64_t need = head + 4 * colours + (uint64_t)rec.pitch * rec.h;
    if (n != need)
        return false;
    const uint8_t *at = p + head;
    rec.palette.assign(at, at + 4 * colours);
    at += 4 * colours;
    rec.pixels.assign(at, at + (size_t)rec.pitch * rec.h);
    return true;
}

void append_pack_header(std::vector<uint8_t> &out, uint32_t files)
{
    out.insert(out.end(), pack_magic, pack_magic + 8);
    put32(out, files);
}

void append_pack_file(std::vector<uint8_t> &out, const std::string &name, const std::vector<uint8_t> &bytes)
{
    put32(out, (uint32_t)name.size());
    out.insert(out.end(), name.begin(), name.end());
    put32(out, (uint32_t)bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}
