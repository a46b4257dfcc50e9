// The pacing of the show's screens by its music.
#include "pace.h"

#include <algorithm>

#include "screens.h"

namespace {

const double pass_ms = double(screen_count) * screen_ms;

// The screen that should be on the display when the music has been heard
// for ms.
int due_screen(double ms) { return ms <= 0 ? 0 : int(ms / screen_ms); }

pace_command take_command(const pace_hooks &h)
{
    if (h.command)
        return h.command();
    return {h.end_requested() ? pace_stop : pace_nothing, 0};
}

// The screen a seek lands on: from the screen on the display (or the
// start, before the first), within the show.
int sought_screen(const pace_command &c, int shown)
{
    const double from = c.action == pace_seek_to ? 0 : double(std::max(shown, 0)) * screen_ms;
    const double to = from + c.ms;
    return to <= 0 ? 0 : std::min(int(to / screen_ms), screen_count - 1);
}

// One pass from the first screen; true when it reached the music's end.
// A pause may outlast the pass: the music the device had taken can reach
// the end after the device was held.
bool play_pass(const pace_hooks &h, bool &paused)
{
    int composed = 0;  // screens composed in this pass; the newest is composed - 1
    int shown = -1;    // the newest screen brought to the display
    double last_lag_ms = 0;  // how far the music was ahead of the newest screen
    double first_held_ms = 0;  // waited with the first screen composed, not shown
    for (;;) {
        const pace_command c = take_command(h);
        if (c.action == pace_stop)
            return false;
        // The device held, the music that it had taken is still heard, and
        // the screens follow it as ever: the picture stops where the music
        // does, and both go on together.
        if (c.action == pace_pause) {
            paused = !paused;
            h.pause(paused);
            continue;
        }
        if (c.action == pace_seek_by || c.action == pace_seek_to) {
            const int to = sought_screen(c, shown);
            if (h.seek(to)) {
                // Shown at once: the music from there follows as soon as
                // the device has played what it held.
                composed = to + 1;
                h.show_screen();
                shown = to;
                last_lag_ms = 0;
            }
            continue;
        }
        const double ms = h.heard_ms();
        if (ms >= pass_ms)
            return true;
        const int due = due_screen(ms);
        // The first screen is composed at once but shown only when the
        // music begins to be heard: a sound server may hold a second of it
        // before the listener hears anything. A device that never starts
        // still gets a picture.
        if (shown < 0 && composed > 0 && (ms > 0 || first_held_ms >= pace_first_screen_hold_ms)) {
            h.show_screen();
            shown = composed - 1;
            continue;
        }
        if (composed - 1 < due) {
            if (!h.next_screen())
                return true;
            composed++;
            // The clock has moved on while composing: a screen that is no
            // longer due is not shown. But when composing alone falls
            // further behind the music with every screen, nothing would
            // ever be shown: then one screen in a while is shown late.
            const int newest = composed - 1;
            const double now = h.heard_ms();
            const double lag_ms = now - double(newest) * screen_ms;
            const bool not_catching_up = lag_ms >= last_lag_ms && newest - shown >= pace_show_at_least_every;
            last_lag_ms = lag_ms;
            if ((newest >= due_screen(now) || not_catching_up) && now > 0) {
                h.show_screen();
                shown = newest;
            }
            continue;
        }
        const double next_due_ms = double(composed) * screen_ms;
        const double wait = std::clamp(next_due_ms - ms, pace_shortest_wait_ms, pace_longest_wait_ms);
        if (shown < 0)
            first_held_ms += wait;
        h.wait_ms(wait);
    }
}

}

pace_end run_paced(const pace_hooks &hooks, bool loop)
{
    bool paused = false;
    for (;;) {
        if (!play_pass(hooks, paused))
            return pace_end_requested;
        if (!loop)
            return pace_show_ended;
        hooks.restart();
    }
}
