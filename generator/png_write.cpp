#include "png_write.h"

#include <png.h>
#include <stdio.h>

// libpng would print its own words ("libpng error: Write Error") before
// the caller's, which say what failed and where; its errors end in the
// longjmp below all the same, and its warnings change nothing written.
static void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void quiet_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; nothing here needs unwinding, so the
// jump lands straight in the cleanup.
bool write_png_stream(FILE *f, int w, int h, int channels, const uint8_t *pixels, size_t stride)
{
    static const int colour_types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                       PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    if (w <= 0 || h <= 0 || channels < 1 || channels > 4)
        return false;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, quiet_error, quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, colour_types[channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; y++)
        png_write_row(png, (png_const_bytep)(pixels + (size_t)y * stride));
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    return fflush(f) == 0 && !ferror(f);
}

bool write_png(const char *path, int w, int h, int channels, const uint8_t *pixels, size_t stride)
{
    if (w <= 0 || h <= 0 || channels < 1 || channels > 4)
        return false;
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = write_png_stream(f, w, h, channels, pixels, stride);
    ok = fclose(f) == 0 && ok;
    if (!ok)
        remove(path);
    return ok;
}
