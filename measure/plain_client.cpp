// quellbrook-plain-client: plays a steady tone through the sound server the
// way a plain libpulse program does, and logs where the stream's own clock
// says its listener is: the server's platform answer to "what is heard now",
// against which a reading of the sink's monitor is checked in the same run.
//
//     quellbrook-plain-client [--buffer MS] LOG
//
// The stream asks for MS of buffer (default 500, what the sound layer asks
// the server for), with libpulse's interpolated timing. Every 5 ms LOG gets
// a line "NS FRAMES": at CLOCK_MONOTONIC time NS, pa_stream_get_time said
// FRAMES frames of the tone had been heard. The tone (440 Hz, a quarter of
// full scale, 16-bit stereo at 44.1 kHz) starts on a sample that is not
// zero, so its first frame is the first sound a recording of it holds.
// Runs until a signal ends it.
#include <pulse/pulseaudio.h>

#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

const pa_sample_spec format = {PA_SAMPLE_S16LE, 44100, 2};
unsigned long long written = 0;

long long now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000ll + now.tv_nsec;
}

void give(pa_stream *s, size_t bytes, void *)
{
    void *data;
    if (pa_stream_begin_write(s, &data, &bytes) < 0)
        return;
    int16_t *p = static_cast<int16_t *>(data);
    const size_t frames = bytes / pa_frame_size(&format);
    for (size_t i = 0; i < frames; i++) {
        const double t = double(written + i) / format.rate;
        p[2 * i] = p[2 * i + 1] = int16_t(lrint(8192 * cos(2 * M_PI * 440 * t)));
    }
    written += frames;
    pa_stream_write(s, data, frames * pa_frame_size(&format), nullptr, 0, PA_SEEK_RELATIVE);
}

volatile sig_atomic_t ending = 0;
void end_on_signal(int) { ending = 1; }

}

int main(int argc, char **argv)
{
    double buffer_ms = 500;
    int i = 1;
    if (i + 1 < argc && !strcmp(argv[i], "--buffer")) {
        buffer_ms = atof(argv[i + 1]);
        i += 2;
    }
    if (argc - i != 1 || buffer_ms < 1 || buffer_ms > 5000) {
        fputs("usage: quellbrook-plain-client [--buffer MS] LOG\n", stderr);
        return 2;
    }
    FILE *log = fopen(argv[i], "w");
    if (!log) {
        perror(argv[i]);
        return 1;
    }
    signal(SIGTERM, end_on_signal);
    signal(SIGINT, end_on_signal);
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *c = pa_context_new(pa_mainloop_get_api(loop), "quellbrook-plain-client");
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        fprintf(stderr, "quellbrook-plain-client: %s\n", pa_strerror(pa_context_errno(c)));
        return 1;
    }
    pa_stream *s = nullptr;
    long long logged = 0;
    while (!ending) {
        // Never blocks for long: the log wants a line every 5 ms.
        if (pa_mainloop_prepare(loop, 1000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            break;
        const pa_context_state_t state = pa_context_get_state(c);
        if (!PA_CONTEXT_IS_GOOD(state)) {
            fprintf(stderr, "quellbrook-plain-client: %s\n", pa_strerror(pa_context_errno(c)));
            return 1;
        }
        if (state == PA_CONTEXT_READY && !s) {
            s = pa_stream_new(c, "tone", &format, nullptr);
            pa_stream_set_write_callback(s, give, nullptr);
            pa_buffer_attr attr;
            attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = uint32_t(-1);
            attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(buffer_ms * 1000), &format));
            const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                 PA_STREAM_ADJUST_LATENCY);
            if (pa_stream_connect_playback(s, nullptr, &attr, flags, nullptr, nullptr) < 0) {
                fprintf(stderr, "quellbrook-plain-client: %s\n", pa_strerror(pa_context_errno(c)));
                return 1;
            }
        }
        const long long now = now_ns();
        pa_usec_t heard;
        if (s && now - logged >= 5000000 && pa_stream_get_time(s, &heard) == 0) {
            logged = now;
            fprintf(log, "%lld %.1f\n", now, double(heard) * format.rate / 1e6);
        }
    }
    return fclose(log) == 0 ? 0 : 1;
}
