// quellbrook-monitor-record: records a sound server's source (a sink's
// monitor) as raw 16-bit little-endian stereo at 44.1 kHz, as parecord
// --raw does, and logs beside it how much had been heard when.
//
//     quellbrook-monitor-record [--fragment MS] [--uncorrected] SOURCE RECORDING TIMELINE
//
// Heard means rendered by the sink as the server counts it: a real card
// turns a sample into sound when the server's clock for the sink says it
// plays, and a null sink keeps the same count. The recording alone says
// what was heard, but not when: the server hands it over in fragments
// (100 ms unless --fragment says otherwise, so that the recorder does not
// make the whole graph run at short periods), and a monitor may hand over
// what its sink took early, before the sink's clock plays it (PulseAudio's
// null sink takes a second and more at once at first). After every read
// the timeline gets a line "NS FRAMES": at CLOCK_MONOTONIC time NS the sink
// had played FRAMES frames of what the recording holds: the frames read so
// far plus the stream's latency as the server states it, which for a
// monitor is negative when it handed over sound before its sink played it.
// --uncorrected leaves the latency out: FRAMES is what had arrived, the
// second, independent way of reading the same moment, which with short
// fragments is late by at most a fragment and early by whatever the sink
// took ahead. Runs until a signal ends it.
#include <pulse/pulseaudio.h>

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

const pa_sample_spec format = {PA_SAMPLE_S16LE, 44100, 2};

struct recorder {
    int sound = -1, timeline = -1;
    bool corrected = true;
    bool asking = false;  // a timing account is on its way
    unsigned long long frames = 0;
    bool failed = false;
};

bool write_all(int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

long long now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000ll + now.tv_nsec;
}

void log_point(recorder &r, long long ns, double heard)
{
    char line[64];
    const int k = snprintf(line, sizeof line, "%lld %.1f\n", ns, heard);
    r.failed |= !write_all(r.timeline, line, size_t(k));
}

// The server's account of the monitor stream: it had written write_index
// into the stream from its source, a monitor, which hands over what its
// sink renders at once, sink_usec before the sink's clock plays it. So the
// sink had played write_index less sink_usec at the moment of the account.
void account(pa_stream *s, int success, void *data)
{
    recorder &r = *static_cast<recorder *>(data);
    r.asking = false;
    const pa_timing_info *ti = success ? pa_stream_get_timing_info(s) : nullptr;
    if (!ti || ti->write_index_corrupt)
        return;
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    const double age_s = double(wall.tv_sec - ti->timestamp.tv_sec) + (wall.tv_nsec / 1e3 - ti->timestamp.tv_usec) / 1e6;
    const double heard = double(ti->write_index) / pa_frame_size(&format) +
                         (double(ti->source_usec) - double(ti->sink_usec)) * format.rate / 1e6;
    log_point(r, now_ns() - (long long)(age_s * 1e9), heard);
}

void take(pa_stream *s, size_t, void *data)
{
    recorder &r = *static_cast<recorder *>(data);
    const void *bytes;
    size_t n;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &n) == 0 && n > 0) {
        // A hole (no data, only a length) is silence the server skipped.
        static const char zeros[4096] = {};
        if (bytes) {
            r.failed |= !write_all(r.sound, bytes, n);
        } else {
            for (size_t left = n; left > 0;) {
                const size_t k = left < sizeof zeros ? left : sizeof zeros;
                r.failed |= !write_all(r.sound, zeros, k);
                left -= k;
            }
        }
        pa_stream_drop(s);
        r.frames += n / pa_frame_size(&format);
        if (r.corrected) {
            // The server's account is asked for afresh after each read and
            // logged when it comes: libpulse's own guess between accounts
            // stands still for a while, then jumps.
            if (!r.asking) {
                r.asking = true;
                if (pa_operation *op = pa_stream_update_timing_info(s, account, &r))
                    pa_operation_unref(op);
            }
            continue;
        }
        log_point(r, now_ns(), double(r.frames));
    }
}

volatile sig_atomic_t ending = 0;
void end_on_signal(int) { ending = 1; }

}

int main(int argc, char **argv)
{
    recorder r;
    double fragment_ms = 100;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
        if (!strcmp(argv[i], "--uncorrected"))
            r.corrected = false;
        else if (!strcmp(argv[i], "--fragment") && i + 1 < argc)
            fragment_ms = atof(argv[++i]);
        else
            break;
    }
    if (argc - i != 3 || fragment_ms < 1 || fragment_ms > 1000) {
        fputs("usage: quellbrook-monitor-record [--fragment MS] [--uncorrected] SOURCE RECORDING TIMELINE\n", stderr);
        return 2;
    }
    const char *source = argv[i], *recording = argv[i + 1], *timeline = argv[i + 2];
    // Written straight through, so that whatever signal ends the recorder
    // finds everything read so far in the files.
    r.sound = open(recording, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    r.timeline = open(timeline, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (r.sound < 0 || r.timeline < 0) {
        perror(r.sound < 0 ? recording : timeline);
        return 1;
    }
    signal(SIGTERM, end_on_signal);
    signal(SIGINT, end_on_signal);
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *c = pa_context_new(pa_mainloop_get_api(loop), "quellbrook-monitor-record");
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        fprintf(stderr, "quellbrook-monitor-record: %s\n", pa_strerror(pa_context_errno(c)));
        return 1;
    }
    pa_stream *s = nullptr;
    while (!ending && !r.failed) {
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
            break;
        const pa_context_state_t state = pa_context_get_state(c);
        if (!PA_CONTEXT_IS_GOOD(state)) {
            fprintf(stderr, "quellbrook-monitor-record: %s\n", pa_strerror(pa_context_errno(c)));
            return 1;
        }
        if (state == PA_CONTEXT_READY && !s) {
            s = pa_stream_new(c, "monitor", &format, nullptr);
            pa_stream_set_read_callback(s, take, &r);
            pa_buffer_attr attr;
            attr.maxlength = uint32_t(-1);
            attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
            attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(fragment_ms * 1000), &format));
            const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
            if (pa_stream_connect_record(s, source, &attr, flags) < 0) {
                fprintf(stderr, "quellbrook-monitor-record: %s: %s\n", source, pa_strerror(pa_context_errno(c)));
                return 1;
            }
        }
        if (s && !PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            fprintf(stderr, "quellbrook-monitor-record: %s: %s\n", source, pa_strerror(pa_context_errno(c)));
            return 1;
        }
    }
    if (r.failed)
        perror("quellbrook-monitor-record");
    return r.failed ? 1 : 0;
}
