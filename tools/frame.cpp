// quellbrook-frame: composes the show's frame for one clock value from the
// assets in a folder, exactly as the show does, and writes `buffer` (after
// the overlays) as a PNG. For looking at the show without playing it.
//
//     quellbrook-frame build/show 45000 frame.png [more clock values...]
//
// With several clock values, OUT gets the value appended: frame-45000.png.

#include <SDL.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "globals.h"
#include "png_write.h"

// Working format to plain RGB bytes: red 24..31, green 16..23, blue 8..15.
static bool write_buffer(const std::string &path)
{
    std::vector<uint8_t> rgb(512 * 384 * 3);
    for (int y = 0; y < 384; y++) {
        const Uint32 *row = (const Uint32 *)((const Uint8 *)buffer->pixels + y * buffer->pitch);
        for (int x = 0; x < 512; x++) {
            uint8_t *o = &rgb[(y * 512 + x) * 3];
            o[0] = (uint8_t)(row[x] >> 24);
            o[1] = (uint8_t)(row[x] >> 16);
            o[2] = (uint8_t)(row[x] >> 8);
        }
    }
    return write_png(path.c_str(), 512, 384, 3, rgb.data(), 512 * 3);
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s ASSET_DIR CLOCK_MS OUT.png [CLOCK_MS...]\n", argv[0]);
        return 2;
    }
    std::vector<int> clocks;
    for (int i = 2; i < argc; i++) {
        if (i == 3)
            continue;
        char *end;
        const long t = strtol(argv[i], &end, 10);
        if (*end || t < 0 || t > 200000) {
            fprintf(stderr, "quellbrook-frame: %s: not a clock value in ms (0..200000)\n", argv[i]);
            return 2;
        }
        clocks.push_back((int)t);
    }
    // Output paths are taken before moving into the asset folder.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return 1;
    std::string out = argv[3][0] == '/' ? argv[3] : std::string(cwd) + "/" + argv[3];

    if (chdir(argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    // The show's own start-up, on a screen that no one sees: the frame is
    // read off buffer.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    name_start_up("quellbrook-frame", argv[1]);
    start_video_library();
    if (!prepare_show(0))
        return 1;

    int status = 0;
    for (int t : clocks) {
        tunnelbana(t);
        std::string path = out;
        if (clocks.size() > 1) {
            const size_t dot = path.rfind(".png");
            path.insert(dot == std::string::npos ? path.size() : dot, "-" + std::to_string(t));
        }
        if (!write_buffer(path)) {
            fprintf(stderr, "quellbrook-frame: cannot write %s\n", path.c_str());
            status = 1;
        }
    }
    SDL_Quit();
    return status;
}
