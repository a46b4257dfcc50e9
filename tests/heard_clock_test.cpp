// The heard clock against a simulated device that plays at an even pace and
// asks for sound in bursts of one, two, four or eight buffers (a sound
// server whose cycle is longer than the layer's buffer asks for a cycle's
// worth back to back), with the client or the device running late now and
// then. The clock is read as sound_heard_ms reads it: every half
// millisecond, never going back.
#include "heard_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace {

const int rate = 44100;
const int buffer = 1024;

struct device_case {
    const char *name;
    int burst;          // buffers the device asks for at each wake-up
    int queue;          // frames the server holds beyond the buffer
    int late_cycle;     // the client answers this cycle's requests late; -1 never
    double client_late; // by this many seconds
    int stall_cycle;    // the device stops before this cycle; -1 never
    double stall;       // for this many seconds
    double lag_allowed; // how far the clock may fall behind around the
                        // late answer, in seconds; 2 ms everywhere else
};

void PrintTo(const device_case &c, std::ostream *os) { *os << c.name; }

// Seconds the device plays between wake-ups.
double cycle_of(const device_case &c) { return double(c.burst) * buffer / rate; }

struct request {
    double at;
    unsigned long long taken_before;
};

// A server that plays burst buffers per cycle, taken from its store at the
// cycle's start, and asks for as many again at once. Its store is filled at
// the start to the queue plus one buffer, which keeps the listener exactly
// a store behind what the client has given. Gives the requests and each
// cycle's start.
void simulate(const device_case &c, int cycles, std::vector<request> &requests, std::vector<double> &starts)
{
    const double cycle = cycle_of(c);
    unsigned long long taken = 0;
    // The start: the client fills the store in one long run.
    for (int i = 0; i < c.queue / buffer + 1; ++i, taken += buffer)
        requests.push_back({-0.01 + i * 1e-4, taken});
    double device_at = 0, client_free = 0;
    for (int n = 0; n < cycles; ++n) {
        if (n == c.stall_cycle)
            device_at += c.stall;
        starts.push_back(device_at);
        double at = std::max(device_at, client_free);
        if (n == c.late_cycle)
            at += c.client_late;
        for (int j = 0; j < c.burst; ++j, taken += buffer)
            requests.push_back({at + j * 1e-4, taken});
        client_free = at + c.burst * 1e-4;
        device_at += cycle;
    }
}

// Frames the listener has heard at t: the cycles begun before, and the
// current one as far as it has played.
double truth(const device_case &c, const std::vector<double> &starts, double t)
{
    const double cycle = cycle_of(c);
    auto next = std::upper_bound(starts.begin(), starts.end(), t);
    if (next == starts.begin())
        return 0;
    const long n = long(next - starts.begin()) - 1;
    return double(n) * c.burst * buffer + std::min(t - starts[n], cycle) * rate;
}

class HeardClock : public testing::TestWithParam<device_case> {};

TEST_P(HeardClock, FollowsTheDeviceEvenlyWhateverItsBursts)
{
    const device_case c = GetParam();
    std::vector<request> requests;
    std::vector<double> starts;
    simulate(c, 160, requests, starts);

    request_runs runs;
    size_t next = 0;
    double told = 0, worst_ahead = 0, worst_behind = 0, longest_still = 0, still_since = -1;
    const double end = starts.back();
    // The clock may lag while the client is late, and must be back within
    // 2 ms two cycles after its answer.
    const double cycle = cycle_of(c);
    const double lag_from = c.late_cycle >= 0 ? starts[c.late_cycle] : end;
    const double lag_to = lag_from + c.client_late + 2 * cycle;
    for (double t = -0.01; t < end; t += 0.0005) {
        while (next < requests.size() && requests[next].at <= t)
            note_request(runs, requests[next++].at, buffer, rate);
        if (next == 0)
            continue;
        const request &latest = requests[next - 1];
        const double heard = heard_frames(latest.taken_before, buffer, c.queue, runs.burst, t - latest.at, rate);
        const bool moved = heard > told;
        told = std::max(told, heard);
        // The first runs teach the clock the device's bursts; the layer's
        // output runs from its opening, long before a module plays.
        if (t < starts[request_runs::kept + 1])
            continue;
        const double off = (told - truth(c, starts, t)) / rate;
        const double allowed = t >= lag_from && t < lag_to ? c.lag_allowed : 0.002;
        worst_ahead = std::max(worst_ahead, off);
        worst_behind = std::max(worst_behind, -off - allowed);
        if (moved)
            still_since = -1;
        else if (still_since < 0)
            still_since = t;
        else if (truth(c, starts, t) > truth(c, starts, still_since))
            longest_still = std::max(longest_still, t - still_since - allowed);
    }
    EXPECT_EQ(runs.burst, c.burst) << "the device's bursts were not learnt";
    EXPECT_LE(worst_ahead, 0.002) << "the clock ran ahead of the listener";
    EXPECT_LE(worst_behind, 0) << "the clock fell further behind the listener than allowed";
    // While the music plays on, the clock does too: standing still between
    // bursts would show the picture in lumps.
    EXPECT_LE(longest_still, 0) << "the clock stood still longer than allowed while the music played";
}

INSTANTIATE_TEST_SUITE_P(
    Devices, HeardClock,
    testing::Values(
        // One buffer at a time: a device of its own, no server.
        device_case{"OneBufferNoServer", 1, 0, -1, 0, -1, 0, 0},
        // PipeWire's usual cycle of 2048 frames, with its store of about 0.3 s.
        device_case{"TwoBuffersThroughAServer", 2, 13 * buffer, -1, 0, -1, 0, 0},
        device_case{"FourBuffersThroughAServer", 4, 13 * buffer, -1, 0, -1, 0, 0},
        device_case{"EightBuffers", 8, 0, -1, 0, -1, 0, 0},
        // The client answers 60 ms late: the server plays on from its store;
        // the clock stands at what it knows and catches up at the refill.
        device_case{"ClientLateOnce", 2, 13 * buffer, 60, 0.06, -1, 0, 0.062},
        // The device stops for 100 ms: the clock stops with it.
        device_case{"DeviceStallsOnce", 2, 13 * buffer, -1, 0, 60, 0.1, 0}),
    [](const testing::TestParamInfo<device_case> &i) { return std::string(i.param.name); });

}
