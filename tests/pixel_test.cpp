// Raw pixel access: window, byte order per pixel width, pitch.

#include <gtest/gtest.h>

#include <vector>

#include "pixel.h"

namespace {

// A bare surface over our own memory: the access routines look at nothing
// but the pixel width, the pitch and the pixel address.
struct fake_surface {
    SDL_PixelFormat format{};
    SDL_Surface surface{};
    std::vector<Uint8> memory;

    fake_surface(int bytes_per_pixel, int pitch, int rows)
        : memory((size_t)pitch * rows + 8, 0xEE)
    {
        format.BytesPerPixel = (Uint8)bytes_per_pixel;
        surface.format = &format;
        surface.pitch = (Uint16)pitch;
        surface.pixels = memory.data();
    }
    bool untouched() const
    {
        for (Uint8 b : memory)
            if (b != 0xEE)
                return false;
        return true;
    }
};

struct access_case {
    const char *what;
    int bytes_per_pixel, pitch;
    int x, y;
    Uint32 written;
    std::vector<Uint8> bytes;  // expected at the pixel's address, then the byte after
    Uint32 read_back;
};

TEST(PixelAccess, ByteOrderPitchAndWidths)
{
    const access_case cases[] = {
        {"4 bytes", 4, 2048, 0, 0, 0x12345678, {0x78, 0x56, 0x34, 0x12, 0xEE}, 0x12345678},
        {"3 bytes keep the next pixel", 3, 1536, 0, 0, 0xAABBCCDD, {0xDD, 0xCC, 0xBB, 0xEE}, 0xBBCCDD},
        {"2 bytes", 2, 1024, 0, 0, 0x12345678, {0x78, 0x56, 0xEE}, 0x5678},
        {"1 byte", 1, 512, 0, 0, 0x1FF, {0xFF, 0xEE}, 0xFF},
        {"last pixel of the window", 4, 2048, 511, 383, 0xCAFEF00D, {0x0D, 0xF0, 0xFE, 0xCA, 0xEE}, 0xCAFEF00D},
        {"row 1 starts at the pitch", 3, 1601, 0, 1, 0x00A1B2C3, {0xC3, 0xB2, 0xA1, 0xEE}, 0xA1B2C3},
        {"padded rows, inner pixel", 2, 1030, 7, 3, 0xBEEF, {0xEF, 0xBE, 0xEE}, 0xBEEF},
    };
    for (const access_case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_surface s(c.bytes_per_pixel, c.pitch, 384);
        putpixel(&s.surface, c.x, c.y, c.written);
        const size_t at = (size_t)c.y * c.pitch + (size_t)c.x * c.bytes_per_pixel;
        for (size_t i = 0; i < c.bytes.size(); i++)
            EXPECT_EQ(s.memory[at + i], c.bytes[i]) << "byte " << i;
        EXPECT_EQ(getpixel(&s.surface, c.x, c.y), c.read_back);
        // Nothing before the pixel was touched either.
        for (size_t i = 0; i < at; i++)
            ASSERT_EQ(s.memory[i], 0xEE) << "byte " << i << " before the pixel";
    }
}

TEST(PixelAccess, OutsideTheWindowReadsZeroAndWritesNothing)
{
    // The window is the same for every surface, whatever its real size.
    const int outside[][2] = {{-1, 0}, {512, 0}, {0, -1}, {0, 384}, {-100000, 5}, {5, 100000}};
    fake_surface s(4, 4096, 768);  // larger than the window
    for (auto &p : outside) {
        putpixel(&s.surface, p[0], p[1], 0x01020304);
        EXPECT_EQ(getpixel(&s.surface, p[0], p[1]), 0u) << p[0] << "," << p[1];
    }
    EXPECT_TRUE(s.untouched());
}

TEST(PixelAccess, OtherPixelWidthsReadZeroAndWriteNothing)
{
    for (int width : {0, 5, 8}) {
        fake_surface s(width, 4096, 384);
        putpixel(&s.surface, 3, 3, 0xFFFFFFFF);
        EXPECT_TRUE(s.untouched()) << width;
        EXPECT_EQ(getpixel(&s.surface, 3, 3), 0u) << width;
    }
}

}  // namespace
