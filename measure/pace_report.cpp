// quellbrook-pace-report: what a run of the paced player showed, and when,
// from outside the program: the spy's log of presentations (screen hash,
// moment, sound taken by SDL's disk driver so far) and that driver's file.
//
//     quellbrook-pace-report ASSET_DIR SPY_LOG AUDIO_FILE [SPY_LOG AUDIO_FILE...]
//
// Several runs are reported one after the other, the show's screens
// composed once for all of them.
//
// Each presentation is matched to the show's screen of the same colours,
// composed here by the show's own frame code on the assets, and its offset
// is the sound taken when it was shown less n x 33 ms: the latency between
// the music reaching the device and screen n reaching the display. The music
// starts at the first sound in the file. The intervals are the times between
// consecutive screens shown: a screen skipped or held shows as one over 50 ms.

#include <SDL.h>
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "globals.h"
#include "screen_hash.h"
#include "screens.h"

namespace {

const double frames_per_ms = 44.1;  // the disk driver's stereo 16-bit frames at 44.1 kHz

struct presentation {
    long long ns;
    uint64_t hash;
    long long audio_bytes;
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p / 100 * (v.size() - 1) + 0.5))];
}

// Reports one run; false when it presented nothing or heard nothing.
bool report(const char *log, const char *audio, const std::vector<uint64_t> &want)
{
    std::vector<presentation> seen;
    {
        std::ifstream in(log);
        long number;
        presentation p;
        std::string hash;
        while (in >> number >> p.ns >> hash >> p.audio_bytes) {
            p.hash = std::stoull(hash, nullptr, 16);
            seen.push_back(p);
        }
    }
    std::string sound;
    {
        std::ifstream in(audio, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        sound = s.str();
    }
    if (seen.empty() || sound.size() < 4) {
        fprintf(stderr, "quellbrook-pace-report: nothing presented in %s, or no sound in %s\n", log, audio);
        return false;
    }

    const int16_t *s = reinterpret_cast<const int16_t *>(sound.data());
    const size_t frames = sound.size() / 4;
    size_t first = 0, last = frames;
    while (first < frames && !s[2 * first] && !s[2 * first + 1])
        first++;
    while (last > first && !s[2 * last - 2] && !s[2 * last - 1])
        last--;

    // Presentations in passes: a pass starts again at screen 0 (--loop).
    std::vector<double> offsets;
    // The time between each screen shown and the one before it: what the
    // eye sees as judder when one is long.
    std::vector<double> intervals;
    long long shown_at = -1;
    double first_screen = -1e9;  // screen 0's offset: how long after the first sound it came
    int passes = 1, repeats = 0, out_of_order = 0, unknown = 0, shown = 0, skipped = 0, last_screen = -1;
    for (const presentation &p : seen) {
        int n = -1;
        if (last_screen >= 0 && want[size_t(last_screen)] == p.hash) {
            repeats++;
            continue;
        }
        const auto at = std::find(want.begin() + (last_screen + 1), want.end(), p.hash);
        if (at != want.end()) {
            n = int(at - want.begin());
        } else if (p.hash == want[0] && last_screen >= 0) {
            printf("pass %d           began with screen 0 after screen %d\n", passes + 1, last_screen);
            passes++;
            skipped += screen_count - 1 - last_screen;
            last_screen = -1;
            n = 0;
        } else {
            const bool known = std::find(want.begin(), want.end(), p.hash) != want.end();
            (known ? out_of_order : unknown)++;
            continue;
        }
        skipped += n - last_screen - 1;
        last_screen = n;
        shown++;
        if (shown_at >= 0)
            intervals.push_back((p.ns - shown_at) / 1e6);
        shown_at = p.ns;
        if (passes == 1 && p.audio_bytes >= 0) {
            offsets.push_back((p.audio_bytes / 4 - double(first)) / frames_per_ms - double(n) * screen_ms);
            if (n == 0)
                first_screen = offsets.back();
        }
    }
    // A pass ended by a key lacks its last screens; they were not skipped.
    printf("screens shown     %d (passes %d, the last ending with screen %d), skipped %d, repeats %d, "
           "out of order %d, not the show's %d\n",
           shown, passes, last_screen, skipped, repeats, out_of_order, unknown);
    if (!offsets.empty()) {
        const double p1 = percentile(offsets, 1), p50 = percentile(offsets, 50), p99 = percentile(offsets, 99);
        printf("offset (ms)       1st percentile %.1f, median %.1f, 99th percentile %.1f, spread %.1f\n", p1, p50,
               p99, p99 - p1);
    }
    if (!intervals.empty()) {
        const long over = std::count_if(intervals.begin(), intervals.end(), [](double ms) { return ms > 50; });
        printf("intervals (ms)    over 50 ms %ld of %zu, 99th percentile %.1f, longest %.1f\n", over, intervals.size(),
               percentile(intervals, 99), *std::max_element(intervals.begin(), intervals.end()));
    }
    if (first_screen > -1e9)
        printf("first screen      %.1f ms after the first sound was heard\n", first_screen);
    printf("music heard       %.1f ms, from its first sound to its last\n", (last - first) / frames_per_ms);
    // The music's first 1024 frames again, well after its start: it was
    // started again (--loop).
    const size_t probe = 1024;
    for (size_t at = first + size_t(100000 * frames_per_ms); first + probe <= frames && at + probe <= frames; at++)
        if (!memcmp(s + 2 * at, s + 2 * first, probe * 4)) {
            printf("music again       from its start at %.3f s after its first start\n", (at - first) / frames_per_ms / 1000);
            break;
        }
    printf("presentations     %.1f s from the first to the last\n", (seen.back().ns - seen.front().ns) / 1e9);
    return true;
}

}

int main(int argc, char **argv)
{
    if (argc < 4 || argc % 2 != 0) {
        fputs("usage: quellbrook-pace-report ASSET_DIR SPY_LOG AUDIO_FILE [SPY_LOG AUDIO_FILE...]\n", stderr);
        return 2;
    }
    // The runs' files are read after the move into the asset folder.
    std::vector<std::string> files;
    for (int i = 2; i < argc; i++) {
        char *full = realpath(argv[i], nullptr);
        if (!full) {
            perror(argv[i]);
            return 1;
        }
        files.push_back(full);
        free(full);
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (chdir(argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    start_video_library();
    if (!prepare_show())
        return 1;
    std::vector<uint64_t> want;
    rewind_screens();
    while (next_screen())
        want.push_back(screen_rgb_hash(screen));

    bool all = true;
    for (size_t i = 0; i + 1 < files.size(); i += 2) {
        if (files.size() > 2)
            printf("== %s\n", argv[i + 2]);
        all = report(files[i].c_str(), files[i + 1].c_str(), want) && all;
    }
    return all ? 0 : 1;
}
