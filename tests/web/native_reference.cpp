// web-native-reference DIR: the native show's screens and music, for the
// page's tests to hold theirs to. Runs the show's own start-up and frame step on SDL's
// dummy video driver and prints, after each composed screen n,
//
//     n <sha256 of the 640x480 screen as RGB bytes, row by row>
//
// With --tables FILE it writes instead the distance tables (both, as raw
// 32-bit values), the column sines (256 doubles) and the wobble of every
// column at every frame's clock (int32), little-endian, as the show's
// effects compute them, for the check of the page's sqrt, pow and sin. With --sound FRAMES [FROM] it prints the sha256 of
// the module's FRAMES frames from FROM (0) on as the sound layer renders them (float
// stereo at 44100 Hz, interleaved, read 512 frames at a time from the
// start), before any conversion to 16 bits. With --pcm FRAMES FILE it
// writes those frames to FILE as the sound layer hands them to the device:
// 16-bit little-endian stereo, converted as it converts them, unfaded: what
// a recording of the page's music is held to.

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "globals.h"
#include "module_file.h"
#include "module_render.h"
#include "screens.h"

static void screen_rgb(std::vector<uint8_t> &rgb)
{
    const SDL_PixelFormat *f = screen->format;
    rgb.resize(640 * 480 * 3);
    const bool xrgb = f->BytesPerPixel == 4 && f->Rmask == 0xff0000 && f->Gmask == 0xff00 && f->Bmask == 0xff;
    for (int y = 0; y < 480 && xrgb; y++) {
        const uint8_t *row = (const uint8_t *)screen->pixels + (size_t)y * screen->pitch;
        uint8_t *out = &rgb[y * 640 * 3];
        for (int x = 0; x < 640; x++, out += 3)
            out[0] = row[4 * x + 2], out[1] = row[4 * x + 1], out[2] = row[4 * x];
    }
    for (int y = 0; y < 480 && !xrgb; y++) {
        const uint8_t *row = (const uint8_t *)screen->pixels + (size_t)y * screen->pitch;
        for (int x = 0; x < 640; x++) {
            Uint32 p = 0;
            memcpy(&p, row + x * f->BytesPerPixel, f->BytesPerPixel);
            Uint8 r, g, b;
            SDL_GetRGB(p, screen->format, &r, &g, &b);
            uint8_t *out = &rgb[(y * 640 + x) * 3];
            out[0] = r, out[1] = g, out[2] = b;
        }
    }
}

static int hashes()
{
    struct AVSHA *sha = av_sha_alloc();
    std::vector<uint8_t> rgb;
    for (int n = 0; next_screen(); n++) {
        screen_rgb(rgb);
        uint8_t digest[32];
        av_sha_init(sha, 256);
        av_sha_update(sha, rgb.data(), rgb.size());
        av_sha_final(sha, digest);
        printf("%d ", n);
        for (uint8_t d : digest)
            printf("%02x", d);
        printf("\n");
    }
    av_free(sha);
    return fflush(stdout) == 0 ? 0 : 1;
}

static int tables(const char *name)
{
    FILE *f = fopen(name, "wb");
    if (!f)
        return 1;
    for (int phase = 0; phase < 2; phase++)
        for (int y = 0; y < 384; y++)
            fwrite((const uint8_t *)tunnel_v[phase]->pixels + y * tunnel_v[phase]->pitch, 4, 512, f);
    for (int x = 0; x < 256; x++) {
        const double s = column_sine_at(x);
        fwrite(&s, sizeof s, 1, f);
    }
    for (int t = 0; t < show_end_ms; t += screen_ms)
        for (int x = 0; x < 256; x++) {
            const int32_t wobble = column_wobble(x, t);
            fwrite(&wobble, sizeof wobble, 1, f);
        }
    return fclose(f) == 0 ? 0 : 1;
}

static void print_digest(struct AVSHA *sha)
{
    uint8_t digest[32];
    av_sha_final(sha, digest);
    for (uint8_t d : digest)
        printf("%02x", d);
    printf("\n");
}

// The frames from `from` on of the whole run, rendered from the start.
static int sound(long frames, long from)
{
    openmpt_module *mod = open_module_file("badboy.mod");
    if (!mod || frames <= 0 || from < 0)
        return 1;
    struct AVSHA *sha = av_sha_alloc();
    av_sha_init(sha, 256);
    float chunk[2 * render_chunk_frames];
    for (long at = 0; at < from + frames;) {
        const size_t want = (size_t)(from + frames - at < render_chunk_frames ? from + frames - at : render_chunk_frames);
        const size_t got = render_module(mod, 44100, render_chunk_frames, chunk);
        for (size_t i = 2 * got; i < 2 * (size_t)render_chunk_frames; i++)
            chunk[i] = 0.0f;
        const long skip = from > at ? (from - at < (long)want ? from - at : (long)want) : 0;
        av_sha_update(sha, (const uint8_t *)(chunk + 2 * skip), 2 * (want - (size_t)skip) * sizeof(float));
        at += (long)want;
    }
    printf("%ld ", frames);
    print_digest(sha);
    av_free(sha);
    openmpt_module_destroy(mod);
    return 0;
}

static int pcm(long frames, const char *name)
{
    openmpt_module *mod = open_module_file("badboy.mod");
    if (!mod)
        return 1;
    FILE *f = frames > 0 ? fopen(name, "wb") : nullptr;
    if (!f) {
        openmpt_module_destroy(mod);
        return 1;
    }
    float chunk[2 * render_chunk_frames];
    int16_t out[2 * render_chunk_frames];
    for (long at = 0; at < frames;) {
        const size_t want = (size_t)(frames - at < render_chunk_frames ? frames - at : render_chunk_frames);
        const size_t got = render_module(mod, 44100, render_chunk_frames, chunk);
        for (size_t i = 0; i < 2 * (size_t)render_chunk_frames; i++)
            out[i] = i < 2 * got ? sample_to_s16(chunk[i]) : 0;
        fwrite(out, sizeof out[0], 2 * want, f);
        at += (long)want;
    }
    openmpt_module_destroy(mod);
    return fclose(f) == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    const bool sound_mode = (argc == 4 || argc == 5) && strcmp(argv[2], "--sound") == 0;
    const bool pcm_mode = argc == 5 && strcmp(argv[2], "--pcm") == 0;
    if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--tables") == 0) && !sound_mode && !pcm_mode) {
        fprintf(stderr, "usage: web-native-reference DIR [--tables FILE | --sound FRAMES [FROM] | --pcm FRAMES FILE]\n");
        return 2;
    }
    if (sound_mode || pcm_mode) {
        char *out = pcm_mode ? realpath(".", nullptr) : nullptr;
        if (chdir(argv[1]) != 0) {
            perror(argv[1]);
            return 1;
        }
        if (!pcm_mode)
            return sound(atol(argv[3]), argc == 5 ? atol(argv[4]) : 0);
        // The file's name as the caller gave it, from where the caller is.
        const std::string file = argv[4][0] == '/' ? std::string(argv[4]) : std::string(out) + "/" + argv[4];
        free(out);
        return pcm(atol(argv[3]), file.c_str());
    }
    char *out = argc == 4 ? realpath(argv[3], nullptr) : nullptr;
    if (argc == 4 && !out) {
        // realpath needs the file to exist: make it first.
        FILE *f = fopen(argv[3], "wb");
        if (!f)
            return 1;
        fclose(f);
        out = realpath(argv[3], nullptr);
    }
    if (chdir(argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    start_video_library();
    if (!prepare_show())
        return 1;
    ticks = 0;
    return out ? tables(out) : hashes();
}
