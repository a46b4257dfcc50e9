/* The paced player's display: the show's 640x480 screen shown in a video
 * mode of the display's (or the window's) own size by the sharp fill, and
 * the X11 work-around for a server without a window manager. SDL's 1.2 API
 * and Xlib only, through their own headers.
 *
 *     start_show(SDL_FULLSCREEN | SDL_ANYFORMAT);   // the 640x480 mode
 *     fill_display_by_hand(1920, 1080);
 *     if (fill_x_window({}))        // X11: Xlib draws into SDL's window
 *         ... show_x_filled();      //  every screen
 *     else if (fill_video_mode("quellbrook-paced", 1920, 1080, SDL_FULLSCREEN, {}))
 *         ... show_filled();        // every screen: the fill, SDL_UpdateRect
 *
 * After fill_video_mode the show composes into `screen`, a 640x480 surface
 * of its own; the display's surface is SDL_GetVideoSurface(), black outside
 * the picture. Nothing is allocated per screen.
 */
#ifndef QUELLBROOK_DISPLAY_H
#define QUELLBROOK_DISPLAY_H

#include <SDL.h>

#include "sharp_fill.h"

// Sets a w x h video mode with flags for the show's screen and gives the
// show an off-screen 640x480 screen of the same pixels; false, with a line
// on stderr starting "speaker: ", when SDL cannot.
bool fill_video_mode(const char *speaker, int w, int h, Uint32 flags, fill_options o);

// Draws the show's screen into the video mode and presents it.
void show_filled();

// The video mode of fill_video_mode set again at w x h with flags (f's
// switch between fullscreen and a window); the show's screen stays as it
// is. False, with a line on stderr, and the mode before set back, where
// SDL cannot.
bool refill_video_mode(const char *speaker, int w, int h, Uint32 flags, fill_options o);

// On X11, draws the show's screen into SDL's own fullscreen window with
// Xlib, by the sharp fill at the window's size, instead of letting SDL
// scale it: SDL's presentation of a display-sized surface costs the
// machine several times what an image put does. False, with nothing
// changed, where SDL's window is no X11 window of 24-bit colour.
bool fill_x_window(fill_options o);

// Draws the show's screen into SDL's window (after fill_x_window); the
// window's size is read again every second and followed.
void show_x_filled();

// An X server without a window manager leaves a fullscreen window where
// and as large as it was made: given the display's size and corner here.
// Elsewhere (a window manager that obliged, Wayland) nothing is changed.
void fill_display_by_hand(int display_w, int display_h);

// Back from fullscreen: SDL's window given w x h in the middle of the
// display by hand, where fullscreen had made it the display's size.
// Nothing on another kind of display.
void window_by_hand(int w, int h);

// After the window's size was changed (a fullscreen switch), the next
// screen drawn by show_x_filled reads it again and follows it.
void follow_x_window_size();

#endif
