// The device's requests turned into how far the listener has heard.
#include "heard_clock.h"

#include <algorithm>

void note_request(request_runs &runs, double now, int buffer, int rate)
{
    const bool back_to_back = runs.last >= 0 && now - runs.last < 0.25 * buffer / rate;
    runs.last = now;
    if (back_to_back) {
        ++runs.run;
        return;
    }
    if (runs.run > 0) {
        std::copy_backward(runs.ended, runs.ended + request_runs::kept - 1, runs.ended + request_runs::kept);
        runs.ended[0] = runs.run;
    }
    runs.run = 1;
    // Until enough runs have ended, the device is taken to ask for one
    // buffer at a time. The output asks for silence from its opening on, so
    // the runs are known long before a module plays.
    const int *smallest = std::min_element(runs.ended, runs.ended + request_runs::kept);
    runs.burst = *smallest > 0 ? *smallest : 1;
}

double heard_frames(unsigned long long taken, int buffer, int queued, int burst, double elapsed, int rate)
{
    if (taken <= (unsigned long long)queued)
        return 0;
    const double played_out = double(taken) - queued;
    const double playing_from = std::max(0.0, played_out - double(burst) * buffer);
    return std::min(playing_from + elapsed * rate, played_out);
}

double heard_from_reading(double heard, double elapsed, int rate, double written)
{
    return std::min(heard + std::max(0.0, elapsed) * rate, written);
}
