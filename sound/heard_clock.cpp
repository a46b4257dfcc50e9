// The device's requests turned into how far the listener has heard.
#include "heard_clock.h"

#include <algorithm>

namespace {

// How far one wake-up may move the line, in frames: so little that the
// clock never jumps, the same up as down, so that the line keeps to the
// middle of what the runs give (runs of 2 and 1 spread evenly over a
// buffer).
double step_of(int buffer) { return buffer / 128.0; }

// A fit that has just started again is the mean of its runs for this many,
// while the output plays silence before the music (or the device has just
// come back from a stall).
const int runs_averaged = 32;

// A run more than this below the line: the device took less than its rate
// for a while (it stalled), or the client answered late.
double fallen_of(int buffer) { return 1.5 * buffer; }

// The line for a run that gives x so far; sets the fit it leaves.
double fitted_line(heard_clock &c, double x)
{
    c.low_after_run = false;
    if (!c.fitted) {
        c.fit_after_run = x;
        c.runs_on_fit = 0;
        return x;
    }
    const double off = x - c.fit_before_run;
    const int buffer = c.out.buffer;
    if (off < -fallen_of(buffer)) {
        if (c.low_before_run) {
            c.fit_after_run = x;
            c.runs_on_fit = 0;
        } else {
            c.fit_after_run = c.fit_before_run;
            c.low_after_run = true;
        }
        return x;
    }
    if (c.runs_on_fit < runs_averaged) {
        c.fit_after_run = c.fit_before_run + off / (c.runs_on_fit + 1);
    } else {
        const double step = step_of(buffer);
        c.fit_after_run = c.fit_before_run + std::max(-step, std::min(off, step));
    }
    return c.fit_after_run;
}

}

void heard_clock_reset(heard_clock &c, int buffer, int rate)
{
    c = heard_clock{};
    c.out.buffer = buffer;
    c.out.rate = rate;
    c.out.lag = buffer;
}

void heard_clock_request(heard_clock &c, double now, double before)
{
    const int buffer = c.out.buffer, rate = c.out.rate;
    const double buffer_s = double(buffer) / rate;
    const bool back_to_back = c.last >= 0 && now - c.last < 0.25 * buffer_s;
    c.last = now;
    if (!back_to_back) {
        if (c.wake >= 0) {
            // The run that ended: a first one fills the server's store and
            // tells nothing of the cycle; an odd one (the run after a late
            // answer) moves it by little.
            const double run = before - c.given_at_wake;
            // The mean of the runs so far, then of the latest few dozen.
            if (c.fitted) {
                ++c.runs_measured;
                const double pull = c.runs_measured == 1 ? run : std::max(-double(buffer), std::min(run - c.cycle, double(buffer)));
                c.cycle += pull / std::min(c.runs_measured, 32);
            }
            c.fitted = true;
            // A gap longer than two cycles is a stall or a late answer, not
            // the device's way of asking.
            const double gap = std::min(now - c.wake, 2 * std::max(c.cycle, double(buffer)) / rate);
            c.longest_gap = std::max(gap, c.longest_gap * (1 - 1.0 / 128));
        }
        c.wake = now;
        c.given_at_wake = before;
        c.fit_before_run = c.fit_after_run;
        c.low_before_run = c.low_after_run;
        ++c.runs_on_fit;
    }
    const double given = before + buffer;
    c.out.given = given;
    // The run so far, placed at its wake-up: later requests of the run
    // only add to it.
    c.out.line = fitted_line(c, given - double(rate) * c.wake);
    // The listener hears a cycle's worth behind what the server took at
    // the cycle's start; one buffer until the cycle is known.
    c.out.lag = c.cycle > 0 ? c.cycle : buffer;
    // A little past the longest recent gap between wake-ups, so that the
    // clock does not stop for a wake-up a moment late or a cycle without
    // one, and not so far that it runs far past a device that stopped.
    c.out.until = c.wake + (c.longest_gap > 0 ? c.longest_gap : buffer_s) + buffer_s / 16;
}

double heard_frames(const heard_line &l, double now, double queued)
{
    if (l.until < 0)
        return 0;
    const double on_line = l.line + double(l.rate) * std::min(now, l.until) - l.lag;
    // The line is a buffer behind, since the wake-up's requests were for
    // the buffer after the one being played out; and never past what has
    // been given less what the server holds beyond the latest buffer.
    return std::max(0.0, std::min(on_line - l.buffer, l.given) - queued);
}

double heard_music_frames(const heard_line &l, double now, double queued, double start, double given)
{
    return std::max(0.0, std::min(heard_frames(l, now, queued) - start, given - queued));
}

double heard_from_reading(double heard, double elapsed, int rate, double written)
{
    return std::min(heard + std::max(0.0, elapsed) * rate, written);
}
