// quellbrook-bench: what every frame of the show costs the frame composer,
// on the assets in a folder, headless.
//
//     quellbrook-bench build/show [ROUNDS]
//
// Start-up is the show's own (prepare_show), timed once between its steps:
// loading (working surfaces and images), then the distance tables and the
// preparation of the effects. Then the whole show, t = 0, 33, ..., 109989,
// is composed ROUNDS times (3 unless given), and each frame keeps its best
// round, so that another process taking the CPU for a moment does not pass
// for a slow frame. Each round composes the show twice: once stage by stage
// (landscape, tunnel mapping, overlays) for the split, once as the show
// does it, the frame step (next_screen: the frame, blended onto a 640x480
// screen) and then showing it (SDL_UpdateRect), whose cache traffic the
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

#include "screens.h"


static double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// prepare_show asks whether to stop between its steps: after the video
// mode, the working surfaces and the images; the tables and the effects'
// arrays follow the last. Each ask is the moment that step ended.
static double marks[3];
static int marked = 0;

static bool mark()
{
    marks[marked < 3 ? marked++ : 2] = now_ms();
    return false;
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
           ms[worst], sum / ms.size(), frames[worst] * screen_ms);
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
        for (int i = 0; i < screen_count; i++) {
            const int w = overlay_at(i * screen_ms);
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
    name_start_up("quellbrook-bench", argv[1]);
    start_video_library();
    if (!prepare_show(SDL_FULLSCREEN | SDL_ANYFORMAT, mark))
        return 1;
    const double prepared = now_ms();

    series landscape{"landscape", {}}, mapping{"tunnel mapping", {}}, overlays{"overlays", {}};
    series stages{"stages together", {}}, whole{"frame step (frame, blit)", {}}, present{"showing (update)", {}};
    // The first round alone keeps what happens once, such as the library
    // preparing a picture's first blit.
    series first{"frame step, first round", {}};
    for (series *s : {&landscape, &mapping, &overlays, &stages, &whole, &present, &first})
        s->ms.assign(screen_count, 1e9);

    for (int round = 0; round < rounds; round++) {
        for (int i = 0; i < screen_count; i++) {
            const int t = i * screen_ms;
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
        rewind_screens();
        for (int i = 0; i < screen_count; i++) {
            const double a = now_ms();
            next_screen();
            const double b = now_ms();
            SDL_UpdateRect(screen, 0, 0, 0, 0);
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
    for (int i = 0; i < screen_count; i++) {
        own += whole.ms[i];
        shown += whole.ms[i] + present.ms[i];
    }

    printf("quellbrook-bench: %s, %d frames (t = 0 .. %d), best of %d rounds per frame\n", argv[1],
           screen_count, (screen_count - 1) * screen_ms, rounds);
    printf("start-up (ms)\n");
    printf("  %-30s %8.3f\n", "loading (surfaces, images)", marks[2] - marks[0]);
    printf("  %-30s %8.3f\n", "tables, effects' arrays", prepared - marks[2]);
    printf("  %-30s %8.3f\n", "together", prepared - marks[0]);
    printf("per frame (ms)                     median      p95    worst     mean   worst at\n");
    for (const series *s : {&landscape, &mapping, &overlays})
        report_series(*s);
    report_by_kind(overlays);
    report_series(stages);
    report_series(whole);
    report_by_kind(whole);
    report_series(first);
    report_series(present);
    printf("frames per second: %.0f composing, %.0f composing and showing\n", screen_count / own * 1e3,
           screen_count / shown * 1e3);
    printf("peak memory: %.1f MB (maximum resident set)\n", usage.ru_maxrss / 1024.0);
    SDL_Quit();
    return 0;
}
