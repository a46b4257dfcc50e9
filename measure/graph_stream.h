// graph_stream.h: one stream of 16-bit stereo on PipeWire's graph, as the
// measuring programs that talk to PipeWire directly (graph_record.cpp,
// graph_client.cpp) open it. Header only.
//
//     graph_stream g;
//     if (!graph_open(g, "name", props, take, &mine) ||
//         !graph_connect(g, PW_DIRECTION_INPUT, 44100))
//         return 1;
//     pw_main_loop_run(g.loop);   // until SIGINT, SIGTERM or the stream fails
//     graph_close(g);             // the graph's thread has stopped after this
//     if (g.why) ...              // the stream failed: PipeWire's words
//
// take(&mine) runs on the graph's own thread, at real-time priority, once a
// cycle: it must not allocate or wait.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <signal.h>
#include <stdio.h>

struct graph_stream {
    pw_main_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook listener = {};
    void (*process)(void *) = nullptr;
    void *data = nullptr;
    const char *why = nullptr;  // the stream failed: PipeWire's words
    bool ending = false;        // a signal came: the stream's end is ours
};

inline void graph_note_state(void *data, pw_stream_state, pw_stream_state state, const char *error)
{
    graph_stream &g = *static_cast<graph_stream *>(data);
    if (!g.ending && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)) {
        g.why = error ? error : "the stream was disconnected";
        pw_main_loop_quit(g.loop);
    }
}

inline void graph_process(void *data)
{
    graph_stream &g = *static_cast<graph_stream *>(data);
    g.process(g.data);
}

inline void graph_end_on_signal(void *data, int)
{
    graph_stream &g = *static_cast<graph_stream *>(data);
    g.ending = true;
    pw_main_loop_quit(g.loop);
}

// The stream, named name, with props (taken over), not yet connected.
inline bool graph_open(graph_stream &g, const char *name, pw_properties *props, void (*process)(void *), void *data)
{
    static const pw_stream_events events = [] {
        pw_stream_events e = {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = graph_note_state;
        e.process = graph_process;
        return e;
    }();
    g.process = process;
    g.data = data;
    pw_init(nullptr, nullptr);
    g.loop = pw_main_loop_new(nullptr);
    if (!g.loop) {
        fprintf(stderr, "%s: no PipeWire loop\n", name);
        pw_properties_free(props);
        return false;
    }
    pw_loop_add_signal(pw_main_loop_get_loop(g.loop), SIGINT, graph_end_on_signal, &g);
    pw_loop_add_signal(pw_main_loop_get_loop(g.loop), SIGTERM, graph_end_on_signal, &g);
    // The graph's thread in these programs runs at real-time priority, as
    // the server's own do: a desktop's audio programs get that, and one
    // that waits for a core misses cycles.
    g.context = pw_context_new(pw_main_loop_get_loop(g.loop),
                               pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    g.core = g.context ? pw_context_connect(g.context, nullptr, 0) : nullptr;
    g.stream = g.core ? pw_stream_new(g.core, name, props) : nullptr;
    if (!g.core)
        pw_properties_free(props);
    if (!g.stream) {
        fprintf(stderr, "%s: PipeWire does not answer\n", name);
        return false;
    }
    pw_stream_add_listener(g.stream, &g.listener, &events, &g);
    return true;
}

// 16-bit little-endian stereo at rate, PipeWire converting to and from its
// graph's own format and rate.
inline bool graph_connect(graph_stream &g, pw_direction direction, int rate)
{
    spa_audio_info_raw info = {};
    info.format = SPA_AUDIO_FORMAT_S16_LE;
    info.rate = uint32_t(rate);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    uint8_t pod[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                       PW_STREAM_FLAG_RT_PROCESS);
    return pw_stream_connect(g.stream, direction, PW_ID_ANY, flags, params, 1) >= 0;
}

inline void graph_close(graph_stream &g)
{
    if (g.stream)
        pw_stream_destroy(g.stream);
    if (g.core)
        pw_core_disconnect(g.core);
    if (g.context)
        pw_context_destroy(g.context);
    if (g.loop)
        pw_main_loop_destroy(g.loop);
    pw_deinit();
}
