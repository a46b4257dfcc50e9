/*
 * Makes an image with zeroed pixels, packed rows and no padding.
 */
#include "images.h"

#include <stddef.h>

image blank_image(int w, int h, int channels)
{
    image img;
    img.w = w;
    img.h = h;
    img.channels = channels;
    img.pixels.assign((size_t)w * h * channels, 0);
    return img;
}
