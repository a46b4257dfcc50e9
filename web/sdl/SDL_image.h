/* IMG_Load for the page: reads a surface that the native packer wrote
 * (web/surface_record.h) under the image's name, as SDL_image loaded it.
 *
 *     SDL_Surface *s = IMG_Load("pic1.png");   // null, with IMG_GetError(), if absent
 */
#ifndef QUELLBROOK_WEB_SDL_IMAGE_H
#define QUELLBROOK_WEB_SDL_IMAGE_H

#include "SDL.h"

#ifdef __cplusplus
extern "C" {
#endif

SDL_Surface *IMG_Load(const char *file);
char *IMG_GetError(void);

#ifdef __cplusplus
}
#endif

#endif
