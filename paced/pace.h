/* Keeping the show's screens in step with its music: screen n is on the
 * display from the moment the music has been heard for n x 33 ms until
 * screen n + 1 takes its place, and the pass ends when the music has been
 * heard for 3334 x 33 = 110022 ms, the end of the last screen's 33 ms.
 *
 * The first screen waits, composed, until the music begins to be heard (2 s
 * at most).
 * Every screen is composed, in order, since each one blends over the one
 * before; when composing and showing cannot keep up, only showing is left
 * out, and the screen that is due is the next one shown. Between screens
 * the caller's wait is asked for the time until the next one is due, at most
 * a few milliseconds so that an end request is seen at once.
 *
 *     pace_hooks h = {heard_ms, next_screen, show_screen, end_requested, wait_ms, restart};
 *     pace_end why = run_paced(h, loop);
 *
 * A player its viewer controls gives three hooks more: the viewer's
 * commands, taken in place of end_requested, and the pause and the seek
 * they call for. A pause holds the device until the next pause command: the
 * screens follow the music as ever, so the picture stops with the last of
 * the music the device had taken and goes on with it. A seek shows the
 * sought screen at once, paused or not, and the screens after it follow the
 * music from there.
 *
 *     pace_hooks h = {heard_ms, next_screen, show_screen, nullptr, wait_ms, restart,
 *                     command, pause, seek};
 *
 * The music is the only clock: the hooks make it testable with a clock that
 * the test moves itself.
 */
#ifndef QUELLBROOK_PACE_H
#define QUELLBROOK_PACE_H

// What the viewer asked for: the end (stop), a pause or its end, a seek by ms
// (back when negative) from the screen on the display, or to ms.
enum pace_action { pace_nothing, pace_stop, pace_pause, pace_seek_by, pace_seek_to };
struct pace_command {
    pace_action action;
    double ms;
};

struct pace_hooks {
    double (*heard_ms)();        // music heard since this pass started, in ms
    bool (*next_screen)();       // composes the next screen; false after the last
    void (*show_screen)();       // brings the composed screen to the display
    bool (*end_requested)();     // a key, a mouse button or a close since last asked
    void (*wait_ms)(double ms);  // sleeps about that long, or less
    void (*restart)();           // music and screens back to their start (loop)
    // Null in a player that takes no commands; all three, or none.
    pace_command (*command)() = nullptr;  // the viewer's next command, pace_nothing when none
    void (*pause)(bool paused) = nullptr;  // the music held (true) or let go on
    bool (*seek)(int screen) = nullptr;    // music and screens to that screen, composed, not shown
};

enum pace_end { pace_show_ended, pace_end_requested };

// Longest single wait, so that an end request never waits long.
const double pace_longest_wait_ms = 10;
// Shortest wait, so that a clock standing still is waited for, not spun on.
const double pace_shortest_wait_ms = 0.5;
// The first screen is held until the music begins to be heard, but not for
// longer than this: a device that never starts still gets a picture.
const double pace_first_screen_hold_ms = 2000;
// When composing alone cannot keep up with the music, one screen in this
// many is shown anyway, late, rather than none at all.
const int pace_show_at_least_every = 30;

// Plays passes of the show until it ends (once, or with loop only on an
// end request) and says why it stopped.
pace_end run_paced(const pace_hooks &hooks, bool loop);

#endif
