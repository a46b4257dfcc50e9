// quellbrook-graph-client: plays a steady tone through PipeWire's own API,
// as a plain PipeWire program does, and logs where the graph's clock says
// its listener is: PipeWire's platform answer to "what is heard now", the
// check on a reading of the sink that leaves pipewire-pulse out.
//
//     quellbrook-graph-client LOG
//
// The tone is quellbrook-plain-client's (440 Hz, a quarter of full scale,
// 16-bit stereo at 44.1 kHz, starting on a sample that is not zero). At
// every cycle of the graph LOG gets a line "NS FRAMES": at CLOCK_MONOTONIC
// time NS (the cycle's start, as the graph states it) the listener had heard
// FRAMES frames of the tone: all written so far less what the stream, its
// resampler and the way to the device still hold (pw_stream_get_time_n's
// queued, buffered and delay). Runs until a signal ends it; the log is
// written then, so that the graph's thread never waits on a disk.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <math.h>
#include <signal.h>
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
    pw_main_loop *loop = nullptr;
    pw_stream *stream = nullptr;
    unsigned long long written = 0;
    std::vector<point> log;  // filled by the graph's thread only
    const char *why = nullptr;
    bool ending = false;
};

// On the graph's own thread: no allocation, no system call.
void give(void *data)
{
    client &c = *static_cast<client *>(data);
    pw_time t = {};
    if (pw_stream_get_time_n(c.stream, &t, sizeof t) == 0 && t.now > 0 && t.rate.denom > 0 &&
        c.log.size() < max_points) {
        const double delay = double(t.delay) * t.rate.num * rate / t.rate.denom;
        c.log.push_back({t.now, double(c.written) - double(t.queued) - double(t.buffered) - delay});
    }
    pw_buffer *b = pw_stream_dequeue_buffer(c.stream);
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
        p[2 * i] = p[2 * i + 1] = int16_t(lrint(8192 * cos(2 * M_PI * 440 * s)));
    }
    c.written += frames;
    d.chunk->offset = 0;
    d.chunk->stride = 4;
    d.chunk->size = frames * 4;
    b->size = frames;  // queued is counted in frames
    pw_stream_queue_buffer(c.stream, b);
}

void note_state(void *data, pw_stream_state, pw_stream_state state, const char *error)
{
    client &c = *static_cast<client *>(data);
    if (!c.ending && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)) {
        c.why = error ? error : "the stream was disconnected";
        pw_main_loop_quit(c.loop);
    }
}

void end_on_signal(void *data, int)
{
    client &c = *static_cast<client *>(data);
    c.ending = true;
    pw_main_loop_quit(c.loop);
}

}

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        fputs("usage: quellbrook-graph-client LOG\n", stderr);
        return 2;
    }
    FILE *log = fopen(argv[1], "w");
    if (!log) {
        perror(argv[1]);
        return 1;
    }
    client c;
    c.log.reserve(max_points);
    pw_init(&argc, &argv);
    c.loop = pw_main_loop_new(nullptr);
    if (!c.loop) {
        fputs("quellbrook-graph-client: no PipeWire loop\n", stderr);
        return 1;
    }
    pw_loop_add_signal(pw_main_loop_get_loop(c.loop), SIGINT, end_on_signal, &c);
    pw_loop_add_signal(pw_main_loop_get_loop(c.loop), SIGTERM, end_on_signal, &c);
    static const pw_stream_events events = [] {
        pw_stream_events e = {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = note_state;
        e.process = give;
        return e;
    }();
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Music", nullptr);
    // The graph's thread in this program runs at real-time priority, as
    // the server's own do: a desktop's audio programs get that, and one
    // that waits for a core misses cycles.
    pw_context *context = pw_context_new(pw_main_loop_get_loop(c.loop),
                                         pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    pw_core *core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    c.stream = core ? pw_stream_new(core, "quellbrook-graph-client", props) : nullptr;
    spa_hook listener;
    if (c.stream)
        pw_stream_add_listener(c.stream, &listener, &events, &c);
    if (!c.stream) {
        fputs("quellbrook-graph-client: PipeWire does not answer\n", stderr);
        return 1;
    }
    spa_audio_info_raw info = {};
    info.format = SPA_AUDIO_FORMAT_S16_LE;
    info.rate = rate;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    uint8_t pod[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                       PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(c.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        fputs("quellbrook-graph-client: cannot connect\n", stderr);
        return 1;
    }
    pw_main_loop_run(c.loop);
    pw_stream_destroy(c.stream);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(c.loop);
    pw_deinit();
    for (const point &p : c.log)
        fprintf(log, "%lld %.1f\n", p.ns, p.frames);
    const bool written = !ferror(log);
    if (fclose(log) != 0 || !written) {
        perror(argv[1]);
        return 1;
    }
    if (c.why) {
        fprintf(stderr, "quellbrook-graph-client: %s\n", c.why);
        return 1;
    }
    return 0;
}
