// quellbrook-monitor-record: records a sound server's source (a sink's
// monitor) as raw 16-bit little-endian stereo at 44.1 kHz, as parecord
// --raw does, and logs beside it how much had been heard when.
//
//     quellbrook-monitor-record SOURCE RECORDING TIMELINE
//
// The recording alone says what was heard, but not when: the server hands
// it over in fragments (here 100 ms, so that the recorder does not make
// the whole graph run at short periods), so a recording's size lags what
// the sink has played by up to a fragment and more. After every read the
// timeline gets a line "NS FRAMES": at CLOCK_MONOTONIC time NS the sink
// had played FRAMES frames of what the recording holds, that is the frames
// read so far plus the stream's latency (what the server captured but has
// not handed over yet). Runs until a signal ends it.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

namespace {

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

}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fputs("usage: quellbrook-monitor-record SOURCE RECORDING TIMELINE\n", stderr);
        return 2;
    }
    const pa_sample_spec format = {PA_SAMPLE_S16LE, 44100, 2};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(100000, &format));
    int error = 0;
    pa_simple *in = pa_simple_new(nullptr, "quellbrook-monitor-record", PA_STREAM_RECORD, argv[1], "monitor", &format,
                                  nullptr, &attr, &error);
    if (!in) {
        fprintf(stderr, "quellbrook-monitor-record: %s: %s\n", argv[1], pa_strerror(error));
        return 1;
    }
    // Written straight through, so that whatever signal ends the recorder
    // finds everything read so far in the files.
    const int sound = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int timeline = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (sound < 0 || timeline < 0) {
        perror(sound < 0 ? argv[2] : argv[3]);
        return 1;
    }
    // Reads shorter than a fragment, so that the timeline has many points.
    static char buf[4096];
    unsigned long long frames = 0;
    for (;;) {
        if (pa_simple_read(in, buf, sizeof buf, &error) < 0) {
            fprintf(stderr, "quellbrook-monitor-record: %s\n", pa_strerror(error));
            return 1;
        }
        const pa_usec_t latency = pa_simple_get_latency(in, &error);
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        frames += sizeof buf / 4;
        char line[64];
        const int n = snprintf(line, sizeof line, "%lld %.1f\n", (long long)now.tv_sec * 1000000000ll + now.tv_nsec,
                               double(frames) + double(latency) * format.rate / 1e6);
        if (!write_all(sound, buf, sizeof buf) || !write_all(timeline, line, size_t(n))) {
            perror("quellbrook-monitor-record");
            return 1;
        }
    }
}
