// quellbrook-graph-client: plays a steady tone through PipeWire's own API,
// as a plain PipeWire program does, and logs where the graph's clock says
// its listener is: PipeWire's platform answer to "what is heard now", the
// check on a reading of the sink that leaves pipewire-pulse out.
//
//     quellbrook-graph-client [--silent] LOG
//
// --silent plays zeros instead: another program on the graph that leaves a
// recording of the sink to the program measured beside it (with
// PIPEWIRE_LATENCY=256/48000, one that holds the graph at small quanta).
// The tone is quellbrook-plain-client's (440 Hz, a quarter of full scale,
// 16-bit stereo at 44.1 kHz, starting on a sample that is not zero). At
// every cycle of the graph LOG gets a line "NS FRAMES": at CLOCK_MONOTONIC
// time NS (the cycle's start, as the graph states it) the listener had heard
// FRAMES frames of the tone: all written so far less what the stream, its
// resampler and the way to the device still hold (pw_stream_get_time_n's
// queued, buffered and delay). Runs until a signal ends it; the log is
// written then, so that the graph's thread never waits on a disk.
#include "graph_stream.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

const int rate = 44100;
const size_t max_points = 240 * 1000;  // four minutes of cycles of 1 ms

struct point {
    long long ns;
    double frames;
};

struct client {
    graph_stream graph;
    unsigned long long written = 0;
    bool silent = false;
    std::vector<point> log;  // filled by the graph's thread only
};

// On the graph's own thread: no allocation, no system call.
void give(void *data)
{
    client &c = *static_cast<client *>(data);
    pw_time t = {};
    if (pw_stream_get_time_n(c.graph.stream, &t, sizeof t) == 0 && t.now > 0 && t.rate.denom > 0 &&
        c.log.size() < max_points) {
        const double delay = double(t.delay) * t.rate.num * rate / t.rate.denom;
        c.log.push_back({t.now, double(c.written) - double(t.queued) - double(t.buffered) - delay});
    }
    pw_buffer *b = pw_stream_dequeue_buffer(c.graph.stream);
    if (!b)
        return;
    spa_data &d = b->buffer->datas[0];
    if (!d.data)
        return;
    uint32_t frames = d.maxsize / 4;
    if (b->requested > 0 && b->requested < frames)
        frames = uint32_t(b->requested);
    int16_t *p = static_cast<int16_t *>(d.data);
    for (uint32_t i = 0; i < frames; i++) {
        const double s = double(c.written + i) / rate;
        p[2 * i] = p[2 * i + 1] = c.silent ? 0 : int16_t(lrint(8192 * cos(2 * M_PI * 440 * s)));
    }
    c.written += frames;
    d.chunk->offset = 0;
    d.chunk->stride = 4;
    d.chunk->size = frames * 4;
    b->size = frames;  // queued is counted in frames
    pw_stream_queue_buffer(c.graph.stream, b);
}

}

int main(int argc, char **argv)
{
    client c;
    const int first = argc == 3 && !strcmp(argv[1], "--silent") ? 2 : 1;
    c.silent = first == 2;
    if (argc != first + 1 || argv[first][0] == '-') {
        fputs("usage: quellbrook-graph-client [--silent] LOG\n", stderr);
        return 2;
    }
    const char *log_name = argv[first];
    FILE *log = fopen(log_name, "w");
    if (!log) {
        perror(log_name);
        return 1;
    }
    c.log.reserve(max_points);
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Music", nullptr);
    if (!graph_open(c.graph, "quellbrook-graph-client", props, give, &c))
        return 1;
    if (!graph_connect(c.graph, PW_DIRECTION_OUTPUT, rate)) {
        fputs("quellbrook-graph-client: cannot connect\n", stderr);
        return 1;
    }
    pw_main_loop_run(c.graph.loop);
    graph_close(c.graph);
    for (const point &p : c.log)
        fprintf(log, "%lld %.1f\n", p.ns, p.frames);
    const bool written = !ferror(log);
    if (fclose(log) != 0 || !written) {
        perror(log_name);
        return 1;
    }
    if (c.graph.why) {
        fprintf(stderr, "quellbrook-graph-client: %s\n", c.graph.why);
        return 1;
    }
    return 0;
}
