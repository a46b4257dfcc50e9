#include "server_hold.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

struct hold_query {
    std::string pid;  // this process, as the server names it
    long frames = -1; // at the caller's rate
    int rate = 0;
    bool done = false;
};

void take_stream(pa_context *, const pa_sink_input_info *i, int eol, void *data)
{
    hold_query &q = *static_cast<hold_query *>(data);
    if (eol) {
        q.done = true;
        return;
    }
    const char *pid = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!pid || q.pid != pid || !pa_sample_spec_valid(&i->sample_spec))
        return;
    // pipewire-pulse reports no buffer or sink latency, but the target
    // buffer it granted the stream, which it keeps filled.
    double seconds = 0;
    if (const char *tlength = pa_proplist_gets(i->proplist, "pulse.attr.tlength"))
        seconds = std::strtod(tlength, nullptr) / double(pa_frame_size(&i->sample_spec)) / i->sample_spec.rate;
    else
        seconds = double(i->buffer_usec + i->sink_usec) / 1e6;
    // SDL plays one stream; a later one in the list is the newer.
    if (seconds > 0 && seconds < 10)
        q.frames = long(seconds * q.rate + 0.5);
}

// Runs the loop until the query is answered, the connection fails or the
// time is up.
bool run_until(pa_mainloop *loop, pa_context *c, const bool &done, std::chrono::steady_clock::time_point deadline)
{
    while (!done) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        const pa_context_state_t state = pa_context_get_state(c);
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        const int usec = int(std::chrono::duration_cast<std::chrono::microseconds>(left).count());
        if (pa_mainloop_prepare(loop, usec) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

void note_ready(pa_context *c, void *data)
{
    if (pa_context_get_state(c) == PA_CONTEXT_READY)
        *static_cast<bool *>(data) = true;
}

}

long server_hold_frames(int rate)
{
    try {
        if (rate <= 0)
            return -1;
        hold_query q;
        q.pid = std::to_string(long(getpid()));
        q.rate = rate;
        pa_mainloop *loop = pa_mainloop_new();
        if (!loop)
            return -1;
        pa_context *c = pa_context_new(pa_mainloop_get_api(loop), "quellbrook latency query");
        if (c) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            bool ready = false;
            pa_context_set_state_callback(c, note_ready, &ready);
            // No autospawn: asking must not start a server that SDL did
            // not find.
            if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                run_until(loop, c, ready, deadline)) {
                if (pa_operation *op = pa_context_get_sink_input_info_list(c, take_stream, &q)) {
                    run_until(loop, c, q.done, deadline);
                    pa_operation_unref(op);
                }
            }
            pa_context_set_state_callback(c, nullptr, nullptr);
            pa_context_disconnect(c);
            pa_context_unref(c);
        }
        pa_mainloop_free(loop);
        return q.done ? q.frames : -1;
    } catch (...) {
        return -1;
    }
}
