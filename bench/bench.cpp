// quellbrook-bench: what every frame of the show costs the frame composer,
// on the assets in a folder, headless.
//
//     quellbrook-bench build/show [ROUNDS]
//
// Start-up is timed once: loading (working surfaces and images, as the show
// loads them), the distance tables and the preparation of the effects. Then
// the whole show, t = 0, 33, ..., 109989, is composed ROUNDS times (3
// unless given), and each frame keeps its best round, so that another
// process taking the CPU for a moment does not pass for a slow frame. Each
// round composes the show twice: once stage by stage (landscape, tunnel
// mapping, overlays) for the split, once as the show does it, tunnelbana
// and then the presentation on a 640x480 screen, whose cache traffic the
// next frame pays for as it does in the show. Times are medians, 95th
// percentiles, worst frames and means, in ms.

#include <SDL.h>
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "globals.h"

static const int frame_count = 3334;  // t = 0 .. 109989

static double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// Per-frame times in ms, the best round of each frame.
struct series {
    const char *name;
    std::vector<double> ms;
};

static void keep_best(series &s, int frame, double ms)
{
    if (ms < s.ms[frame])
        s.ms[frame] = ms;
}

static double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(q * v.size());
    return v[std::min(i, v.size() - 1)];
}

static void report(const char *name, const std::vector<double> &ms, const std::vector<int> &frames)
{
    if (ms.empty())
        return;
    size_t worst = 0;
    double sum = 0;
    for (size_t i = 0; i < ms.size(); i++) {
        sum += ms[i];
        if (ms[i] > ms[worst])
            worst = i;
    }
    printf("  %-30s %8.3f %8.3f %8.3f %8.3f   t=%d\n", name, percentile(ms, 0.5), percentile(ms, 0.95),
           ms[worst], sum / ms.size(), frames[worst] * 33);
}

static void report_series(const series &s)
{
    std::vector<int> frames(s.ms.size());
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = (int)i;
    report(s.name, s.ms, frames);
}

// A series split by what the timeline draws in the frame.
static void report_by_kind(const series &s)
{
    static const char *const names[] = {"  text", "  picture", "  logo reveal", "  logo wipe", "  none"};
    for (int kind = 0; kind < 5; kind++) {
        std::vector<double> ms;
        std::vector<int> frames;
        for (int i = 0; i < frame_count; i++) {
            const int w = overlay_at(i * 33);
            if ((w < 0 ? 4 : (int)overlay_timeline[w].kind) == kind) {
                ms.push_back(s.ms[i]);
                frames.push_back(i);
            }
        }
        report(names[kind], ms, frames);
    }
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s ASSET_DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc == 3 ? atoi(argv[2]) : 3;
    if (rounds < 1) {
        fprintf(stderr, "quellbrook-bench: %s: not a number of rounds\n", argv[2]);
        return 2;
    }
    if (chdir(argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_Init(SDL_INIT_VIDEO);
    set_working_masks();
    screen = SDL_SetVideoMode(640, 480, 32, SDL_FULLSCREEN | SDL_ANYFORMAT);
    if (!screen) {
        fprintf(stderr, "quellbrook-bench: no video mode: %s\n", SDL_GetError());
        return 1;
    }

    const double t0 = now_ms();
    if (!create_working_surfaces()) {
        fprintf(stderr, "quellbrook-bench: cannot create the working surfaces: %s\n", SDL_GetError());
        return 1;
    }
    if (load_images() > 0)
        return 1;
    const double t1 = now_ms();
    make_distance_tables();
    const double t2 = now_ms();
    prepare_effects();
    const double t3 = now_ms();

    series landscape{"landscape", {}}, mapping{"tunnel mapping", {}}, overlays{"overlays", {}};
    series stages{"stages together", {}}, whole{"tunnelbana", {}}, present{"presentation (blit+update)", {}};
    // The first round alone keeps what happens once, such as the library
    // preparing a picture's first blit.
    series first{"tunnelbana, first round", {}};
    for (series *s : {&landscape, &mapping, &overlays, &stages, &whole, &present, &first})
        s->ms.assign(frame_count, 1e9);

    for (int round = 0; round < rounds; round++) {
        for (int i = 0; i < frame_count; i++) {
            const int t = i * 33;
            const int phase = phase_at(t);
            const double a = now_ms();
            render_landscape(t, phase);
            const double b = now_ms();
            map_tunnel(phase);
            const double c = now_ms();
            apply_overlays(t);
            const double d = now_ms();
            keep_best(landscape, i, b - a);
            keep_best(mapping, i, c - b);
            keep_best(overlays, i, d - c);
            keep_best(stages, i, d - a);
        }
        for (int i = 0; i < frame_count; i++) {
            const double a = now_ms();
            tunnelbana(i * 33);
            const double b = now_ms();
            present_frame();
            const double c = now_ms();
            keep_best(whole, i, b - a);
            keep_best(present, i, c - b);
            if (round == 0)
                first.ms[i] = b - a;
        }
    }

    rusage usage;
    getrusage(RUSAGE_SELF, &usage);

    double own = 0, shown = 0;
    for (int i = 0; i < frame_count; i++) {
        own += whole.ms[i];
        shown += whole.ms[i] + present.ms[i];
    }

    printf("quellbrook-bench: %s, %d frames (t = 0 .. %d), best of %d rounds per frame\n", argv[1],
           frame_count, (frame_count - 1) * 33, rounds);
    printf("start-up (ms)\n");
    printf("  %-30s %8.3f\n", "loading (surfaces, images)", t1 - t0);
    printf("  %-30s %8.3f\n", "distance tables", t2 - t1);
    printf("  %-30s %8.3f\n", "preparation of the effects", t3 - t2);
    printf("  %-30s %8.3f\n", "together", t3 - t0);
    printf("per frame (ms)                     median      p95    worst     mean   worst at\n");
    for (const series *s : {&landscape, &mapping, &overlays})
        report_series(*s);
    report_by_kind(overlays);
    report_series(stages);
    report_series(whole);
    report_by_kind(whole);
    report_series(first);
    report_series(present);
    printf("frames per second: %.0f composing, %.0f composing and presenting\n", frame_count / own * 1e3,
           frame_count / shown * 1e3);
    printf("peak memory: %.1f MB (maximum resident set)\n", usage.ru_maxrss / 1024.0);
    SDL_Quit();
    return 0;
}
