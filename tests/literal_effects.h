/* The effects written out the plain way, one raw read and write per pixel
 * through getpixel/putpixel and one SDL_MapRGB per text pixel: what the show
 * must draw, bit for bit, however its own effects are built. They work on
 * the same global slots as the show's effects.
 */
#ifndef QUELLBROOK_LITERAL_EFFECTS_H
#define QUELLBROOK_LITERAL_EFFECTS_H

#include <SDL.h>

void literal_make_distance_tables();
void literal_render_landscape(int t, int phase);
void literal_blit_text(SDL_Surface *text_image, int tint_mode);
void literal_apply_overlays(int t);
int literal_tunnelbana(int t);

#endif
