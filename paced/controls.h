/* The paced player's keys and mouse, in the conventions of common video
 * players: what each key does is one row of key_bindings (controls.cpp).
 *
 *     Space, k      pause and resume
 *     Left, Right   5 s back and forward;  j, l: 10 s;  Home: to the start
 *     m             mute and back;  9, 0: volume down and up by 2 %
 *     f, a double click   fullscreen on and off
 *     Escape, q     the end (as a close request is)
 *
 * Any other key, and a single click, does nothing. The volume and the
 * fullscreen are this file's own business; the rest are the pacer's:
 *
 *     start_controls(me(), song, nullptr);
 *     pace_hooks h = {heard_ms, next_screen, show_screen, nullptr, wait_ms, restart,
 *                     next_control, pause_music, seek_show};
 *
 * Every change of the volume or of the mute is said in one line on stderr:
 * "NAME: volume 80 %", "NAME: volume 80 %, muted".
 */
#ifndef QUELLBROOK_CONTROLS_H
#define QUELLBROOK_CONTROLS_H

#include "pace.h"
#include "sound.h"

// The name the player's lines begin with, the module it plays, and what is
// to be done after each switch to fullscreen (on) or back (may be null).
void start_controls(const char *name, sound_module *song, void (*fullscreen_changed)(bool on));

// Where the show's screen is no surface of SDL's own (a video mode the
// screen is filled into), f and the double click switch by toggle instead
// of by SDL's switch.
void switch_fullscreen_by(void (*toggle)());

// The next waiting event that is a command for the pacer, after carrying
// out every volume, mute and fullscreen command before it; pace_nothing
// when none is waiting.
pace_command next_control();

// The pacer's pause and seek: the music's device held or let go, and the
// music and the screens to screen n.
void pause_music(bool paused);
bool seek_show(int n);

// The volume's gain for a volume from 0 to 100 %: cubic, so that each step
// of 2 % sounds about as large as the next; exactly 1 at 100 %.
float volume_gain(int percent);

#endif
