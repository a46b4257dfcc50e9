/* Writes 8-bit PNG files through libpng, with no time stamp or other
 * varying chunk, so the same pixels always give the same bytes.
 *
 *     // rows of w*channels bytes, 'stride' bytes apart
 *     if (!write_png("out.png", w, h, 4, pixels, w * 4)) ...
 *     if (!write_png_stream(f, w, h, 4, pixels, w * 4)) ...  // an open file
 *
 * channels: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA. Returns false on any
 * failure; write_png then removes the partial file, and write_png_stream
 * leaves the stream, flushed or not, to its caller.
 */
#ifndef QUELLBROOK_PNG_WRITE_H
#define QUELLBROOK_PNG_WRITE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

bool write_png_stream(FILE *f, int w, int h, int channels, const uint8_t *pixels, size_t stride);
bool write_png(const char *path, int w, int h, int channels, const uint8_t *pixels, size_t stride);

#endif
