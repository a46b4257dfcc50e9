/* The show drawn into a window that another program made and hands over: a
 * screensaver's (XSCREENSAVER_WINDOW, --root), its settings' preview or a
 * desktop tool's (--window-id ID), or the root window itself.
 *
 *     unsigned long id = parse_window_id("0x400008");   // 0: not a window id
 *     pace_hooks h = {heard_ms, next_screen, nullptr, nullptr, wait_ms, restart};
 *     return play_in_given_window("quellbrook-paced", "0x400008", false, false, h);
 *
 * The window stays its owner's: nothing here maps, moves, sizes or grabs
 * anything, and no key or button ends the show. It loops until SIGTERM or
 * SIGINT (status 0), or until the window is gone (one line, status 1).
 * Every screen shown is the show's own (or with crop its 512x384 picture
 * alone), as large as the window allows at 4:3 by the sharp fill
 * (sharp_fill.h), centred, black around it; a window resized is followed
 * from the next screen on. Silent unless sound says otherwise: the pace
 * then comes from SDL's dummy sound output, which takes the music in real
 * time as a device would.
 */
#ifndef QUELLBROOK_GIVEN_WINDOW_H
#define QUELLBROOK_GIVEN_WINDOW_H

#include "pace.h"

// A window id as screensavers write it: decimal digits, or hex digits after
// 0x; 0 for anything else, and for ids beyond 32 bits.
unsigned long parse_window_id(const char *text);

// Plays the show into the window id (text that parse_window_id takes), or
// with id null into the one XSCREENSAVER_WINDOW names, else into the root
// window, its lines on stderr starting "speaker: ". hooks' show_screen and
// end_requested are this file's own; the others are the caller's. Returns
// the exit status.
int play_in_given_window(const char *speaker, const char *id, bool sound, bool crop, pace_hooks hooks);

#endif
