// quellbrook-sound-gaps: the silences a sound server inserted into the music,
// read off a recording of its output (raw 16-bit little-endian stereo, as
// parecord --raw writes a sink's monitor).
//
//     quellbrook-sound-gaps RECORDING [MIN_MS]
//
// The music is everything from the recording's first sound to its last.
// Inside it, every run of exact digital silence of MIN_MS (default 5) or
// more is a gap: the show's music has no such silence, so a run of it means
// the device ran dry and the server played nothing until sound came again.
// Prints the music's length and the gaps' count, total and longest, one
// "gap AT_MS LENGTH_MS" line for each, and exits 1 when there is any.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

int main(int argc, char **argv)
{
    try {
        if (argc < 2 || argc > 3) {
            fputs("usage: quellbrook-sound-gaps RECORDING [MIN_MS]\n", stderr);
            return 2;
        }
        const double rate = 44100;
        const double min_ms = argc == 3 ? atof(argv[2]) : 5.0;
        FILE *f = fopen(argv[1], "rb");
        if (!f) {
            perror(argv[1]);
            return 2;
        }
        std::vector<int16_t> s;
        int16_t buf[8192];
        size_t got;
        while ((got = fread(buf, sizeof buf[0], 8192, f)) > 0)
            s.insert(s.end(), buf, buf + got);
        fclose(f);
        const size_t frames = s.size() / 2;
        auto silent = [&](size_t i) { return s[2 * i] == 0 && s[2 * i + 1] == 0; };
        size_t first = 0, last = frames;
        while (first < frames && silent(first))
            ++first;
        while (last > first && silent(last - 1))
            --last;
        if (first == last) {
            puts("no music in the recording");
            return 1;
        }
        const size_t min_frames = size_t(min_ms * rate / 1000 + 0.5);
        long count = 0;
        size_t total = 0, longest = 0;
        std::vector<char> lines;
        for (size_t i = first; i < last;) {
            if (!silent(i)) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < last && silent(j))
                ++j;
            if (j - i >= min_frames) {
                ++count;
                total += j - i;
                longest = std::max(longest, j - i);
                printf("gap %.1f %.1f\n", (i - first) * 1000 / rate, (j - i) * 1000 / rate);
            }
            i = j;
        }
        printf("music %.3f s, %ld gaps of %.0f ms or more, %.1f ms in all, the longest %.1f ms\n",
               (last - first) / rate, count, min_ms, total * 1000 / rate, longest * 1000 / rate);
        return count ? 1 : 0;
    } catch (...) {
        fputs("quellbrook-sound-gaps: out of memory\n", stderr);
        return 2;
    }
}
