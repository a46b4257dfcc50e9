// quellbrook-client-offset: how a reading of the sink's monitor places a
// plain client's own clock (quellbrook-plain-client): a measurement that
// reads what is heard truly reads that clock at about 0.
//
//     quellbrook-client-offset RECORDING TIMELINE CLIENT_LOG
//
// RECORDING and TIMELINE are quellbrook-monitor-record's; the client's tone
// starts at the recording's first sound. At each moment of CLIENT_LOG, the
// frames heard past that first sound by the timeline (read between its
// points) less the frames the client's clock said were heard: positive
// when the client's clock is behind what the recording says was heard,
// the sign a picture late for its music has in quellbrook-pace-report.
// Prints the offset's 1st percentile, median and 99th percentile in ms.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

namespace {

struct point {
    long long ns;
    double frames;
};

std::vector<point> read_points(const char *path)
{
    std::vector<point> points;
    if (FILE *f = fopen(path, "r")) {
        point p;
        while (fscanf(f, "%lld %lf", &p.ns, &p.frames) == 2)
            points.push_back(p);
        fclose(f);
    }
    return points;
}

}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fputs("usage: quellbrook-client-offset RECORDING TIMELINE CLIENT_LOG\n", stderr);
        return 2;
    }
    const double frames_per_ms = 44.1;
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 2;
    }
    long long first = 0;
    int16_t frame[2];
    while (fread(frame, sizeof frame, 1, f) == 1 && frame[0] == 0 && frame[1] == 0)
        first++;
    const bool sound = !feof(f);
    fclose(f);
    const std::vector<point> timeline = read_points(argv[2]), client = read_points(argv[3]);
    if (!sound || timeline.size() < 2 || client.empty()) {
        fprintf(stderr, "quellbrook-client-offset: %s\n", !sound ? "no sound in the recording"
                                                           : timeline.size() < 2 ? "the timeline has too few points"
                                                                                 : "the client's log is empty");
        return 1;
    }
    std::vector<double> offsets;
    size_t i = 0;
    for (const point &c : client) {
        if (c.frames <= 0 || c.ns < timeline.front().ns || c.ns >= timeline.back().ns)
            continue;
        while (timeline[i + 1].ns <= c.ns)
            i++;
        const point &a = timeline[i], &b = timeline[i + 1];
        const double heard = a.frames + (b.frames - a.frames) * double(c.ns - a.ns) / double(b.ns - a.ns);
        offsets.push_back((heard - double(first) - c.frames) / frames_per_ms);
    }
    if (offsets.empty()) {
        fputs("quellbrook-client-offset: the client's log and the timeline do not meet\n", stderr);
        return 1;
    }
    std::sort(offsets.begin(), offsets.end());
    const auto at = [&](double q) { return offsets[size_t(q * double(offsets.size() - 1) + 0.5)]; };
    printf("client offset (ms) 1st percentile %.1f, median %.1f, 99th percentile %.1f, at %zu moments\n",
           at(0.01), at(0.5), at(0.99), offsets.size());
    return 0;
}
