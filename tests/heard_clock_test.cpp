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
    int graph_rate;      // Hz: the cycle lasts cycle_frames / rate seconds either way
    int store;           // frames the server keeps filled; 0: no server, the device's own buffer
    int late_cycle;      // the client answers this cycle's requests late; -1 never
    double client_late;  // by this many seconds
    int stall_cycle;     // the device stops before this cycle; -1 never
    double stall;        // for this many seconds
    double behind;       // how far behind the listener the clock may run, seconds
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
    double behind = 0;        // the most it fell behind, outside the allowed times
    double longest_step = 0;  // its largest move between two readings, seconds
    double longest_still = 0; // its longest standing still while the music played
};

// The output plays silence from its opening on; the clock is read every
// 0.5 ms from a second on; around a late answer or a stall it may lag for
// three cycles after it.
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
            r.behind = std::max(r.behind, -off);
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
    EXPECT_LE(r.ahead, 0.002) << "the clock ran " << r.ahead * 1e3 << " ms ahead of the listener";
    EXPECT_LE(r.behind, c.behind) << "the clock fell " << r.behind * 1e3 << " ms behind the listener";
    // Read every 0.5 ms, a clock that moves evenly moves 0.5 ms at a time;
    // one that follows whole bursts jumps by a buffer and then stands.
    EXPECT_LE(r.longest_step, 0.003) << "the clock jumped " << r.longest_step * 1e3 << " ms";
    EXPECT_LE(r.longest_still, 0.003) << "the clock stood still " << r.longest_still * 1e3
                                      << " ms while the music played";
}

const int pipewire_store = 13 * buffer;  // about 0.3 s, as PipeWire's pulse server grants

INSTANTIATE_TEST_SUITE_P(
    Devices, HeardClock,
    testing::Values(
        // One buffer at a time: a device of its own, no server.
        device_case{"OneBufferNoServer", 1024, 44100, 0, -1, 0, -1, 0, 0.002},
        // PipeWire's usual cycle of 2048 frames on a 44.1 kHz graph.
        device_case{"TwoBuffersAt44k", 2048, 44100, pipewire_store, -1, 0, -1, 0, 0.002},
        device_case{"EightBuffersAt44k", 8192, 44100, pipewire_store, -1, 0, -1, 0, 0.002},
        // A 48 kHz graph resampling the music: 1881.6 frames a cycle, the
        // requests in runs of 2,2,2,2,2,1; the clock keeps near the runs
        // that fill the store exactly, a few milliseconds behind them.
        device_case{"ResampledAt48k", 2048 * 44100.0 / 48000, 48000, pipewire_store, -1, 0, -1, 0, 0.008},
        device_case{"ResampledAt96k", 2048 * 44100.0 / 96000, 96000, pipewire_store, -1, 0, -1, 0, 0.010},
        // Beside a program holding 256-frame quanta: cycles shorter than
        // the buffer, one request every four or five of them, which do not
        // show the cycle; the clock lags by the buffer less a cycle
        // (18 ms), evenly.
        device_case{"SmallQuantaAt48k", 256 * 44100.0 / 48000, 48000, pipewire_store, -1, 0, -1, 0, 0.020},
        // The client answers 60 ms late: the server plays on from its store;
        // the clock may stand until the answer, then runs on evenly.
        device_case{"ClientLateOnce", 2048, 44100, pipewire_store, 200, 0.06, -1, 0, 0.002},
        device_case{"ClientLateOnceAt48k", 2048 * 44100.0 / 48000, 48000, pipewire_store, 200, 0.06, -1, 0, 0.008},
        // The device stops for 100 ms: the clock stops with it, and goes on
        // evenly with the device afterwards, not 100 ms ahead.
        device_case{"DeviceStallsOnce", 2048, 44100, pipewire_store, -1, 0, 200, 0.1, 0.002},
        device_case{"DeviceStallsOnceAt48k", 2048 * 44100.0 / 48000, 48000, pipewire_store, -1, 0, 200, 0.1, 0.008}),
    [](const testing::TestParamInfo<device_case> &i) { return std::string(i.param.name); });

// The simulation itself: a resampling graph asks in the runs the clock
// must ride out.
TEST(HeardClockSimulation, ResamplingGraphAsksInRunsOfTwoAndOne)
{
    const device_case c{"", 2048 * 44100.0 / 48000, 48000, pipewire_store, -1, 0, -1, 0, 0};
    const run_of_device d = simulate(c, 60);
    std::string runs;
    for (size_t i = 10; i < 40; ++i)
        runs += char('0' + d.runs[i]);
    EXPECT_EQ(runs.find_first_not_of("12"), std::string::npos) << runs;
    EXPECT_NE(runs.find("1"), std::string::npos) << runs;
    EXPECT_NE(runs.find("22"), std::string::npos) << runs;
}

}
