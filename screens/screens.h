/* The show's screens, in order, one per frame: what its viewer sees after
 * each presentation, made by the show's own frame step. The presentation
 * blends buffer over what the screen held before, so each screen depends on
 * every earlier one: they come only in order, and none is left out, even
 * where a program then shows or writes only some of them.
 *
 *     start_video_library(); prepare_show(...);  // the show's start-up
 *     rewind_screens();                // black screen, clock at 0
 *     while (next_screen()) {          // screen n, with n = screens_composed() - 1
 *         read_screen_bgr0(pixels);    // 640x480, 4 bytes a pixel: B, G, R, 0
 *         ...                          // or shown: SDL_UpdateRect(screen, 0, 0, 0, 0)
 *     }
 *
 * Two steps, one word each, in every program: composing (next_screen: the
 * frame for the clock made and blended onto the screen, the clock
 * advanced) and showing (the screen brought to the display: SDL_UpdateRect,
 * or a player's own show_screen). Only showing may be left out. The show's
 * own loop composes with compose_frame, the step next_screen wraps; the
 * pace, screen_ms and screen_count, is the show's own (globals.h).
 *
 * A program that jumps about in the show keeps copies of the screen as it
 * goes, so that a jump composes only the screens since the nearest copy:
 *
 *     remember_screens();              // once, before the first screen
 *     ...
 *     compose_ahead();                 // while waiting: copies made ahead
 *     seek_screens(n);                 // screen n composed, as if played from 0
 */
#ifndef QUELLBROOK_SCREENS_H
#define QUELLBROOK_SCREENS_H

#include <stdint.h>

#include "globals.h"  // screen_ms, screen_count

const int screen_width = 640;
const int screen_height = 480;

// The screen black and the clock at 0, as the show's start-up leaves them.
void rewind_screens();

// Composes the next frame and blends it onto the screen, as the show
// presents it, but does not bring it to the display; false, with the
// screen unchanged, once the show has reached its end.
bool next_screen();

// From here on, next_screen keeps a copy of every remembered_every-th
// screen (40 MB for the whole show, taken once), for seek_screens.
const int remembered_every = 100;
void remember_screens();

// Composes the next screen of a pass of its own, on a screen of its own,
// keeping its copies: a player that calls it while it waits has copies
// ahead of its display, so that a seek forward composes from near. False,
// doing nothing, once that pass is at the end or without remember_screens.
bool compose_ahead();

// Screen n (0 .. screen_count - 1) composed and on the screen, not shown,
// exactly as the show composes it when played from its start: from the
// screen as it stands when that is not past n, else from the nearest copy
// before n, else from the start. False for an n outside the show.
bool seek_screens(int n);

// Screens composed since the last rewind.
int screens_composed();

// The screen as it stands, row by row, as blue, green, red and an unused
// byte per pixel, whatever the screen's own format.
void read_screen_bgr0(uint8_t *to);

#endif
