// The layer's own libpulse connection: a bounded first contact, then a
// reading of the playback stream every 100 ms on libpulse's thread.
#include "server_link.h"

#include "graph_latency.h"

#include <pulse/pulseaudio.h>

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const pa_usec_t watch_period_us = 100000;

// Null means there is no connection; made and freed on the caller's thread, never on libpulse's.
pa_threaded_mainloop *loop = nullptr;
pa_context *context = nullptr;
// Everything below is libpulse's thread's, or under the loop's lock.
pa_time_event *timer = nullptr;
int watch_rate = 0;
const std::atomic<unsigned long long> *watched_written = nullptr;
std::string pid;
// The server's index of this process's stream, or -1 while it is still to be found by process id.
long stream_index = -1;
unsigned long long written_asked = 0;  // at the moment of asking
double asked_at = 0;
bool was_ready = false;
// Set under the loop's lock before a deliberate disconnect, so that the timer asks no more and no
// loss is reported.
bool leaving = false;

std::mutex latest_lock;
server_reading latest;
// latest.lost, for the audio callback, which takes no lock.
std::atomic<bool> gone{false};

std::string address;
std::string absent_why;

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string server_as_named();

void publish(const server_reading &r)
{
    std::lock_guard<std::mutex> hold(latest_lock);
    const bool lost = latest.lost;
    const double others = latest.others_latency;
    latest = r;
    latest.lost = r.lost || lost;
    latest.others_latency = others;
}

// The streams of the listing under way, every kind, for the shortest
// latency another of them asks.
std::vector<listed_stream> listed;

void list_stream(listed_stream::kind_t kind, uint32_t index, const pa_proplist *props, int corked)
{
    listed_stream s;
    s.kind = kind;
    s.index = long(index);
    if (const char *v = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID))
        s.process = v;
    s.corked = corked != 0;
    if (const char *v = pa_proplist_gets(props, "node.latency"))
        s.latency = v;
    listed.push_back(std::move(s));
}

// A server that goes away mid-show takes the music with it; the show plays
// on and the layer looks for a server again, so the one word about it is
// said here, once.
void note_state(pa_context *c, void *)
{
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY)
        was_ready = true;
    if (was_ready && !leaving && !PA_CONTEXT_IS_GOOD(state)) {
        {
            std::lock_guard<std::mutex> hold(latest_lock);
            if (latest.lost)
                return;
            latest.lost = true;
            gone.store(true, std::memory_order_release);
        }
        fprintf(stderr, "%s: the sound server at %s went away; playing on silent; the music comes back when the server does\n",
                program_invocation_short_name, server_as_named().c_str());
    }
}

void take_reading(const pa_sink_input_info *i)
{
    server_reading r;
    // pipewire-pulse says no buffer or sink latency, but the target buffer
    // it granted the stream, which it keeps filled.
    if (const char *tlength = pa_proplist_gets(i->proplist, "pulse.attr.tlength")) {
        // Bytes to frames to seconds: 88200 bytes of 16-bit stereo at 44100 Hz are 22050 frames,
        // or 0.5 s. Text that is no number gives 0 and is turned down below, leaving the previous
        // reading in place.
        const double seconds = std::strtod(tlength, nullptr) / double(pa_frame_size(&i->sample_spec)) /
                               i->sample_spec.rate;
        if (seconds > 0 && seconds < 10) {
            r.kind = server_reading::target;
            r.queued = long(seconds * watch_rate + 0.5);
            publish(r);
        }
        return;
    }
    // Microseconds to frames at the caller's rate: 300 ms in the buffer and 200 ms in the sink
    // make 22050 frames at 44100 Hz.
    const double held = double(i->buffer_usec + i->sink_usec) / 1e6 * watch_rate;
    if (i->buffer_usec + i->sink_usec == 0 || held > 10.0 * watch_rate)
        return;
    // A write between asking and the answer leaves open which of the two
    // counts the server saw: that reading is skipped.
    const unsigned long long written = watched_written->load(std::memory_order_acquire);
    if (written != written_asked)
        return;
    r.kind = server_reading::lag;
    // The server took its figures somewhere between question and answer, so the midpoint is at
    // most half the round trip off: asked at 10.000 and answered at 10.004 gives 10.002.
    r.at = 0.5 * (asked_at + steady_seconds());
    // With 44100 frames written and 22050 held, the listener has heard 22050. The result is
    // negative if the server holds more than was written.
    r.heard = double(written) - held;
    publish(r);
}

void take_stream(pa_context *, const pa_sink_input_info *i, int eol, void *)
{
    if (eol || !i)
        return;
    try {
        list_stream(listed_stream::playback, i->index, i->proplist, i->corked);
    } catch (...) {
    }
    if (!pa_sample_spec_valid(&i->sample_spec))
        return;
    const char *owner = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    const bool ours = stream_index < 0 ? owner && pid == owner : long(i->index) == stream_index;
    if (!ours)
        return;
    // SDL plays one stream; a later one in the list is the newer.
    if (stream_index < 0)
        stream_index = long(i->index);
    take_reading(i);
}

// A recorder's stream sets the graph's cycle as a player's does; its list
// is asked after the playback streams', and answered after them.
void take_capture(pa_context *, const pa_source_output_info *o, int eol, void *)
{
    if (!eol) {
        if (o) {
            try {
                list_stream(listed_stream::capture, o->index, o->proplist, o->corked);
            } catch (...) {
            }
        }
        return;
    }
    const double shortest = others_latency(listed, pid, stream_index);
    std::lock_guard<std::mutex> hold(latest_lock);
    latest.others_latency = shortest;
}

void ask(pa_mainloop_api *, pa_time_event *e, const struct timeval *, void *)
{
    if (leaving || pa_context_get_state(context) != PA_CONTEXT_READY)
        return;
    written_asked = watched_written->load(std::memory_order_acquire);
    asked_at = steady_seconds();
    // Every stream, for the others' latencies as well as ours.
    listed.clear();
    if (pa_operation *op = pa_context_get_sink_input_info_list(context, take_stream, nullptr))
        pa_operation_unref(op);
    if (pa_operation *op = pa_context_get_source_output_info_list(context, take_capture, nullptr))
        pa_operation_unref(op);
    pa_context_rttime_restart(context, e, pa_rtclock_now() + watch_period_us);
}

// What SDL would not name when the server did not answer.
std::string server_as_named()
{
    if (const char *s = getenv("PULSE_SERVER"))
        if (*s)
            return s;
    if (const char *run = getenv("XDG_RUNTIME_DIR"))
        if (*run)
            return std::string("unix:") + run + "/pulse/native";
    return "the session's sound server";
}

// Undoes whatever part of the connection exists, so it serves every failure path and does nothing
// when there is none. It must not run on libpulse's thread, which it waits for.
void drop_connection()
{
    if (!loop)
        return;
    pa_threaded_mainloop_lock(loop);
    leaving = true;
    if (timer) {
        pa_threaded_mainloop_get_api(loop)->time_free(timer);
        timer = nullptr;
    }
    if (context) {
        // Removed first, because disconnecting changes the state and would call note_state.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    // Stopping waits for libpulse's thread to end, and that thread may need the lock to get there,
    // so the lock is released first.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
}

}

// The pointer holds until the next server_connect changes the text.
const char *server_absence() { return absent_why.c_str(); }

const char *server_address()
{
    address = server_as_named();
    return address.c_str();
}

server_answer server_connect(double wait_s, bool (*stop)())
{
    try {
        drop_connection();
        {
            std::lock_guard<std::mutex> hold(latest_lock);
            latest = server_reading{};
            gone.store(false, std::memory_order_release);
        }
        was_ready = leaving = false;
        absent_why = "not there";
        stream_index = -1;
        pid = std::to_string(long(getpid()));
        loop = pa_threaded_mainloop_new();
        if (!loop)
            return server_absent;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "quellbrook");
        if (!context) {
            drop_connection();
            return server_absent;
        }
        pa_context_set_state_callback(context, note_state, nullptr);
        // No autospawn: asking must not start a server that is not there.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(loop) < 0) {
            absent_why = pa_strerror(pa_context_errno(context));
            drop_connection();
            return server_absent;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
        for (;;) {
            pa_threaded_mainloop_lock(loop);
            const pa_context_state_t state = pa_context_get_state(context);
            pa_threaded_mainloop_unlock(loop);
            server_answer answer = state == PA_CONTEXT_READY       ? server_ready
                                   : !PA_CONTEXT_IS_GOOD(state)    ? server_absent
                                   : stop && stop()                ? server_stopped
                                   : std::chrono::steady_clock::now() >= deadline ? server_silent
                                                                                  : server_answer(-1);
            if (answer == server_ready)
                return answer;
            if (answer == server_absent) {
                pa_threaded_mainloop_lock(loop);
                absent_why = pa_strerror(pa_context_errno(context));
                pa_threaded_mainloop_unlock(loop);
            }
            if (answer != server_answer(-1)) {
                drop_connection();
                return answer;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (...) {
        drop_connection();
        return server_absent;
    }
}

// Does nothing unless server_connect left a link open. The counter is kept by address and read
// from libpulse's thread, so it must outlive the connection.
void server_watch(int rate, const std::atomic<unsigned long long> *written)
{
    if (!loop || !context || rate <= 0 || !written)
        return;
    pa_threaded_mainloop_lock(loop);
    watch_rate = rate;
    watched_written = written;
    stream_index = -1;
    // Due at once, so the first question does not wait a full period. A second call keeps the
    // running timer and only changes the rate and counter and looks for the stream afresh.
    if (!timer && pa_context_get_state(context) == PA_CONTEXT_READY)
        timer = pa_context_rttime_new(context, pa_rtclock_now(), ask, nullptr);
    pa_threaded_mainloop_unlock(loop);
}

void server_end_stream()
{
    if (!loop || !context)
        return;
    pa_threaded_mainloop_lock(loop);
    pa_operation *op = nullptr;
    if (stream_index >= 0 && pa_context_get_state(context) == PA_CONTEXT_READY)
        op = pa_context_kill_sink_input(context, uint32_t(stream_index), nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop);
    if (!op)
        return;
    // The answer comes on libpulse's thread; 0.1 s is plenty on a server
    // that answers at all.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
        pa_threaded_mainloop_lock(loop);
        const bool done = pa_operation_get_state(op) != PA_OPERATION_RUNNING;
        pa_threaded_mainloop_unlock(loop);
        if (done || std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pa_threaded_mainloop_lock(loop);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop);
}

bool server_gone_away() { return gone.load(std::memory_order_acquire); }

server_reading server_latest()
{
    std::lock_guard<std::mutex> hold(latest_lock);
    // Copied under the lock, so that at and heard come from the same reading.
    return latest;
}

// The last reading stays available from server_latest until the next server_connect clears it.
void server_disconnect()
{
    try {
        drop_connection();
    } catch (...) {
    }
}
