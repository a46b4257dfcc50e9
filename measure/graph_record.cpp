// quellbrook-graph-record: records what a PipeWire sink plays, through
// PipeWire's own API, as raw 16-bit little-endian stereo at 44.1 kHz (the
// files quellbrook-monitor-record writes), timed by when each part arrived.
//
//     quellbrook-graph-record SINK RECORDING TIMELINE
//
// PipeWire runs its whole graph at the shortest period any stream asks for,
// so a recorder that asked for short fragments to be timed finely would
// change the very thing it measures: every stream would have to meet 5-ms
// deadlines. This one asks for no period at all. It takes the block of
// sound each cycle of the graph hands over, on the graph's own thread, and
// notes the CLOCK_MONOTONIC time that cycle began, as the graph's driver
// says it (pw_time.now): the moment this thread woke up would add its own
// lateness, which on a busy machine beside 256-frame quanta read up to
// 5 ms either way. TIMELINE gets a line "NS FRAMES"
// per block: at NS all FRAMES frames of RECORDING so far had arrived. No
// correction of any kind: read between its points, as the other timelines
// are, that says a frame is heard as it arrives, a frame per frame between
// blocks. That is PipeWire's own clock: a plain PipeWire client's account
// of what its listener hears (quellbrook-graph-client) reads within 1 ms of
// it (periods of 2048 frames, the graph at 44.1 and at 48 kHz). A block
// reaches a capture stream a cycle after the sink took it, so the frames
// that arrive at one cycle are the ones the sink's clock played through the
// cycle before.
//
// Everything is kept in memory until the end (up to four minutes of sound),
// so that a slow disk never makes the graph's thread late; a signal ends the
// recorder and the files are written then.
#include "graph_stream.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

namespace {

const int rate = 44100;
const int frame_bytes = 4;
const size_t max_bytes = size_t(240) * rate * frame_bytes;
const size_t max_points = 240 * 1000;

struct point {
    long long ns;
    unsigned long long frames;
};

struct recorder {
    graph_stream graph;
    // Filled by the graph's thread only, read after the loop has ended.
    std::vector<unsigned char> sound;
    std::vector<point> timeline;
    size_t bytes = 0;
    bool full = false;
};

long long now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000ll + now.tv_nsec;
}

// When the cycle that hands the block over began, by the graph's driver
// (pw_time.now); the moment this thread woke up if the graph says none. A
// thread that wakes late (no real-time priority on a busy machine, more
// often so at short cycles) would otherwise put its lateness into the
// reading.
long long cycle_began(pw_stream *stream)
{
    pw_time t;
    if (pw_stream_get_time_n(stream, &t, sizeof t) == 0 && t.now > 0)
        return t.now;
    return now_ns();
}

// On the graph's own thread: no allocation, no system call but the clock.
void take(void *data)
{
    recorder &r = *static_cast<recorder *>(data);
    const long long arrived = cycle_began(r.graph.stream);
    pw_buffer *b = pw_stream_dequeue_buffer(r.graph.stream);
    if (!b)
        return;
    const spa_data &d = b->buffer->datas[0];
    if (d.data && d.chunk) {
        const uint32_t offset = d.chunk->offset < d.maxsize ? d.chunk->offset : d.maxsize;
        uint32_t n = d.chunk->size < d.maxsize - offset ? d.chunk->size : d.maxsize - offset;
        n -= n % frame_bytes;
        if (r.bytes + n > max_bytes || r.timeline.size() == max_points) {
            r.full = true;
        } else if (n > 0) {
            memcpy(r.sound.data() + r.bytes, static_cast<const unsigned char *>(d.data) + offset, n);
            r.bytes += n;
            r.timeline.push_back({arrived, r.bytes / frame_bytes});
        }
    }
    pw_stream_queue_buffer(r.graph.stream, b);
}

bool write_file(const char *path, const void *data, size_t n)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    const bool written = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && written;
}

bool write_timeline(const char *path, const std::vector<point> &timeline)
{
    FILE *f = fopen(path, "w");
    if (!f)
        return false;
    for (const point &p : timeline)
        fprintf(f, "%lld %llu\n", p.ns, p.frames);
    const bool written = !ferror(f);
    return fclose(f) == 0 && written;
}

}

int main(int argc, char **argv)
{
    if (argc != 4 || argv[1][0] == '-') {
        fputs("usage: quellbrook-graph-record SINK RECORDING TIMELINE\n", stderr);
        return 2;
    }
    const char *sink = argv[1], *recording = argv[2], *timeline = argv[3];
    recorder r;
    r.sound.resize(max_bytes);
    r.timeline.reserve(max_points);

    // What the sink plays, not a source's input: its monitor. No
    // node.latency: the graph keeps the period the others ask for.
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_TARGET_OBJECT, sink, PW_KEY_STREAM_CAPTURE_SINK, "true",
                                             PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    if (!graph_open(r.graph, "quellbrook-graph-record", props, take, &r))
        return 1;
    if (!graph_connect(r.graph, PW_DIRECTION_INPUT, rate)) {
        fprintf(stderr, "quellbrook-graph-record: %s: cannot connect\n", sink);
        return 1;
    }
    pw_main_loop_run(r.graph.loop);
    graph_close(r.graph);

    int status = 0;
    if (r.graph.why) {
        fprintf(stderr, "quellbrook-graph-record: %s: %s\n", sink, r.graph.why);
        status = 1;
    }
    if (r.full) {
        fputs("quellbrook-graph-record: four minutes recorded; the rest was left out\n", stderr);
        status = 1;
    }
    if (!write_file(recording, r.sound.data(), r.bytes)) {
        perror(recording);
        status = 1;
    }
    if (!write_timeline(timeline, r.timeline)) {
        perror(timeline);
        status = 1;
    }
    return status;
}
