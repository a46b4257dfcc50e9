// quellbrook-music-at: where in the music a recording of it starts, for a
// recording begun in the middle of a run (a sound server that came back):
// the recording's first sound is looked for, sample for sample, in the
// module as the sound layer renders it from its start at 44.1 kHz.
//
//     quellbrook-music-at MODULE RECORDING   # prints "FIRST AT...": recording frame FIRST is music frame AT
//
// RECORDING is raw 16-bit little-endian stereo at 44.1 kHz (a null sink's
// monitor at that rate holds the very samples the program wrote). Its
// first second of sound must be found exactly: exits 1 when it is not
// there. A module repeats itself, sample for sample, now and then: every
// place it is found is printed, in order, for the caller to choose by
// where it expects the music to be.
#include "module_file.h"
#include "module_render.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fputs("usage: quellbrook-music-at MODULE RECORDING\n", stderr);
        return 2;
    }
    openmpt_module *mod = open_module_file(argv[1]);
    if (!mod) {
        fprintf(stderr, "quellbrook-music-at: %s: not a module\n", argv[1]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> rec(bytes.size() / 2);
    memcpy(rec.data(), bytes.data(), rec.size() * 2);
    const size_t rec_frames = rec.size() / 2, probe = 44100;
    size_t first = 0;
    while (first < rec_frames && !rec[2 * first] && !rec[2 * first + 1])
        first++;
    if (first + probe > rec_frames) {
        fprintf(stderr, "quellbrook-music-at: %s: fewer than %zu frames of sound\n", argv[2], probe);
        return 1;
    }
    // The music, in the reads the sound layer makes, 3 minutes of it.
    const int rate = 44100;
    std::vector<int16_t> music;
    std::vector<float> chunk(2 * render_chunk_frames);
    for (size_t at = 0; at < size_t(180) * rate; at += render_chunk_frames) {
        const size_t got = render_module(mod, rate, render_chunk_frames, chunk.data());
        for (size_t i = 0; i < 2 * got; i++)
            music.push_back(sample_to_s16(chunk[i]));
        if (got < size_t(render_chunk_frames))
            break;
    }
    openmpt_module_destroy(mod);
    const size_t music_frames = music.size() / 2;
    std::vector<size_t> found;
    for (size_t at = 0; at + probe <= music_frames; at++)
        if (!memcmp(&music[2 * at], &rec[2 * first], probe * 4))
            found.push_back(at);
    if (found.empty()) {
        fprintf(stderr, "quellbrook-music-at: the recording's first sound, at frame %zu, is not the music's\n", first);
        return 1;
    }
    printf("%zu", first);
    for (size_t at : found)
        printf(" %zu", at);
    printf("\n");
    return 0;
}
