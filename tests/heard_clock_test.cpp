// The heard clock against a simulated sound server that keeps a store of
// the music filled and lets its graph take a cycle's worth from it at each
// cycle's start: 2048 frames a cycle at 44.1 kHz, 1881.6 when the graph runs
// at 48 kHz and resamples the music (runs of 2,2,2,2,2,1 requests), 940.8 at
// 96 kHz, 235.2 beside a program holding 256-frame quanta at 48 kHz, with
// the device stalling or the client answering late now and then. The clock
// is read as sound_heard_ms reads it: every half millisecond, never going
// back. Time here is the simulation's own; nothing is timed.
#include "heard_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

const int rate = 44100;
const int buffer = 1024;

struct device_case {
    const char *name;
    double cycle_frames; // of the music, taken by the graph at each cycle's start
    int store;           // frames the server keeps filled; 0: no server, the device's own buffer
    int late_cycle;      // the client answers this cycle's requests late; -1 never
    double client_late;  // by this many seconds
    int stall_cycle;     // the device stops before this cycle; -1 never
    double stall;        // for this many seconds
    double offset_ms;    // where the clock keeps against the listener, within 3 ms
};

void PrintTo(const device_case &c, std::ostream *os) { *os << c.name; }

struct request {
    double at;
    double given_before;
};

struct run_of_device {
    std::vector<request> requests;
    std::vector<double> starts;  // each cycle's start
    std::vector<int> runs;       // requests at each cycle
};

// The server: at each cycle's start the graph takes cycle_frames from the
// store, and the client is asked for buffers while a whole one fits below
// the store's target, each answer taking 0.1 ms. Before the first cycle the
// client fills the store in one long run.
run_of_device simulate(const device_case &c, int cycles)
{
    run_of_device d;
    const double cycle = c.cycle_frames / rate;
    const double target = c.store > 0 ? c.store : buffer;
    double given = 0, fill = 0, client_free = -0.01, device_at = 0;
    auto answer = [&](double at) {
        int n = 0;
        for (; target - fill >= buffer; ++n, at += 1e-4, given += buffer, fill += buffer)
            d.requests.push_back({at, given});
        client_free = at;
        return n;
    };
    answer(client_free);
    for (int n = 0; n < cycles; ++n) {
        if (n == c.stall_cycle)
            device_at += c.stall;
        d.starts.push_back(device_at);
        fill -= c.cycle_frames;
        double at = std::max(device_at, client_free);
        if (n == c.late_cycle)
            at += c.client_late;
        d.runs.push_back(answer(at));
        device_at += cycle;
    }
    return d;
}

// Frames the listener has heard at t: each cycle's frames are heard over
// the cycle that takes them.
double truth(const device_case &c, const std::vector<double> &starts, double t)
{
    const double cycle = c.cycle_frames / rate;
    auto next = std::upper_bound(starts.begin(), starts.end(), t);
    if (next == starts.begin())
        return 0;
    const long n = long(next - starts.begin()) - 1;
    return double(n) * c.cycle_frames + std::min(t - starts[size_t(n)], cycle) * rate;
}

struct reading {
    double ahead = 0;         // the most the clock ran ahead of the listener, seconds
    std::vector<double> off;  // the clock less the listener at each reading, seconds
    double longest_step = 0;  // its largest move between two readings, seconds
    double longest_still = 0; // its longest standing still while the music played
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[size_t(p / 100 * double(v.size() - 1) + 0.5)];
}

// The output plays silence from its opening on; the clock is read every
// 0.5 ms from a second on; around a late answer or a stall it may lag, stand
// or move faster for three cycles after it.
const double settled = 1.0;

reading read_clock(const device_case &c, const run_of_device &d)
{
    heard_clock clock;
    heard_clock_reset(clock, buffer, rate);
    const double queued = c.store > 0 ? c.store - buffer : 0;
    const double cycle = c.cycle_frames / rate;
    const int event = std::max(c.late_cycle, c.stall_cycle);
    const double free_from = event >= 0 ? d.starts[size_t(event)] : 1e9;
    const double free_to = free_from + c.client_late + 3 * std::max(cycle, double(buffer) / rate);
    reading r;
    size_t next = 0;
    double told = 0, still_since = -1;
    for (double t = -0.01; t < d.starts.back(); t += 0.0005) {
        while (next < d.requests.size() && d.requests[next].at <= t) {
            heard_clock_request(clock, d.requests[next].at, d.requests[next].given_before);
            ++next;
        }
        const double before = told;
        told = std::max(told, heard_frames(clock.out, t, queued));
        if (t < settled)
            continue;
        const double heard = truth(c, d.starts, t);
        const double off = (told - heard) / rate;
        const bool free = t >= free_from && t < free_to;
        r.ahead = std::max(r.ahead, off);
        if (!free) {
            r.off.push_back(off);
            r.longest_step = std::max(r.longest_step, (told - before) / rate);
        }
        if (told > before)
            still_since = -1;
        else if (still_since < 0)
            still_since = t;
        else if (!free && heard > truth(c, d.starts, still_since))
            r.longest_still = std::max(r.longest_still, t - still_since);
    }
    return r;
}

class HeardClock : public testing::TestWithParam<device_case> {};

TEST_P(HeardClock, FollowsTheListenerEvenlyWhateverTheCycle)
{
    const device_case c = GetParam();
    const run_of_device d = simulate(c, 400);
    const reading r = read_clock(c, d);
    ASSERT_FALSE(r.off.empty());
    EXPECT_LE(r.ahead, 0.002) << "the clock ran " << r.ahead * 1e3 << " ms ahead of the listener";
    const double at = percentile(r.off, 50);
    EXPECT_NEAR(at * 1e3, c.offset_ms, 3) << "the clock kept elsewhere against the listener";
    const double low = percentile(r.off, 1), high = percentile(r.off, 99);
    EXPECT_LE(high - low, 0.003) << "the clock wandered from " << low * 1e3 << " to " << high * 1e3 << " ms";
    // Read every 0.5 ms, a clock that moves evenly moves 0.5 ms at a time;
    // one that follows whole bursts jumps by a buffer and then stands.
    EXPECT_LE(r.longest_step, 0.003) << "the clock jumped " << r.longest_step * 1e3 << " ms";
    EXPECT_LE(r.longest_still, 0.003) << "the clock stood still " << r.longest_still * 1e3
                                      << " ms while the music played";
}

// What the layer asks a server to hold (500 ms), as a server grants it: no
// whole number of buffers, so that a store topped up by whole buffers
// stays 546 frames (12.4 ms) short of it at 44.1 kHz, and the clock with it;
// with runs of 2 and 1 it is short by half a buffer on average (11.6 ms).
const int server_store = 22050;
const double at_44k = 2048, at_48k = 2048 * 44100.0 / 48000, at_96k = 2048 * 44100.0 / 96000;

INSTANTIATE_TEST_SUITE_P(
    Devices, HeardClock,
    testing::Values(
        // One buffer at a time: a device of its own, no server.
        device_case{"OneBufferNoServer", 1024, 0, -1, 0, -1, 0, 0},
        // PipeWire's usual cycle of 2048 frames on a 44.1 kHz graph, and a
        // long one.
        device_case{"TwoBuffersAt44k", at_44k, server_store, -1, 0, -1, 0, -12.4},
        device_case{"EightBuffersAt44k", 4 * at_44k, server_store, -1, 0, -1, 0, -12.4},
        // A 48 kHz graph resampling the music: 1881.6 frames a cycle, the
        // requests in runs of 2,2,2,2,2,1; a 96 kHz one, 940.8 frames, one
        // request a cycle and now and then none.
        device_case{"ResampledAt48k", at_48k, server_store, -1, 0, -1, 0, -11.6},
        device_case{"ResampledAt96k", at_96k, server_store, -1, 0, -1, 0, -11.6},
        // Beside a program holding 256-frame quanta: cycles shorter than
        // the buffer, one request every four or five of them, which do not
        // show the cycle: the clock lags by the buffer less a cycle (17.9
        // ms), though the store is short of its target by half a cycle
        // only (2.7 ms): 8 ms later than alone, evenly.
        device_case{"SmallQuantaAt48k", at_48k / 8, server_store, -1, 0, -1, 0, -2.7 - 17.9},
        // The client answers 60 ms late: the server plays on from its store;
        // the clock may stand until the answer, then runs on as before.
        device_case{"ClientLateOnce", at_44k, server_store, 200, 0.06, -1, 0, -12.4},
        device_case{"ClientLateOnceAt48k", at_48k, server_store, 200, 0.06, -1, 0, -11.6},
        // The device stops for 100 ms: the clock stops with it, and goes on
        // with the device afterwards, not 100 ms ahead.
        device_case{"DeviceStallsOnce", at_44k, server_store, -1, 0, 200, 0.1, -12.4},
        device_case{"DeviceStallsOnceAt48k", at_48k, server_store, -1, 0, 200, 0.1, -11.6}),
    [](const testing::TestParamInfo<device_case> &i) { return std::string(i.param.name); });

// The simulation itself: a resampling graph asks in the runs the clock
// must ride out.
TEST(HeardClockSimulation, ResamplingGraphAsksInRunsOfTwoAndOne)
{
    const device_case c{"", at_48k, server_store, -1, 0, -1, 0, 0};
    const run_of_device d = simulate(c, 60);
    std::string runs;
    for (size_t i = 10; i < 40; ++i)
        runs += char('0' + d.runs[i]);
    EXPECT_EQ(runs.find_first_not_of("12"), std::string::npos) << runs;
    EXPECT_NE(runs.find("1"), std::string::npos) << runs;
    EXPECT_NE(runs.find("22"), std::string::npos) << runs;
}

}
