/*
 * Brings up SDL without a display, builds surfaces in memory and writes small asset files, so that
 * tests can run the show's code on known input. Images reach the global slots either straight from
 * memory or by writing a folder, entering it and running the show's loader there. The working
 * directory belongs to the whole process, so the functions that enter a folder save it first and
 * go back afterwards. Effects are prepared last, once the slots hold their images.
 */
#include "fixtures.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <memory>
#include <vector>

#include "globals.h"
#include "pixel.h"
#include "png_write.h"

void start_video()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // SDL reads this variable when video starts, so it has to be set before SDL_Init.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_Init(SDL_INIT_VIDEO);
    set_working_masks();
    if (!create_working_surfaces()) {
        fprintf(stderr, "fixtures: no working surfaces: %s\n", SDL_GetError());
        abort();
    }
}

bool start_show_in(const std::string &dir)
{
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(dir.c_str()) != 0)
        return false;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    start_video_library();
    const bool ready = prepare_show();
    ticks = 0;
    // Going back comes first in the test, so the directory is restored even when the start-up
    // failed.
    return chdir(here) == 0 && ready;
}

SDL_Surface *make_image(int w, int h, int bytes, int pitch)
{
    // SDL neither copies nor frees pixels handed to SDL_CreateRGBSurfaceFrom, so they are owned
    // here. When the vector grows, only the pointers move and the pixels keep their addresses.
    static std::vector<std::unique_ptr<Uint8[]>> memory;
    if (pitch == 0)
        pitch = w * bytes;
    memory.emplace_back(new Uint8[(size_t)pitch * h]());
    // The masks only matter for blits; the effects read raw bytes.
    Uint32 r = 0, g = 0, b = 0, a = 0;
    if (bytes >= 3) {
        r = 0x0000ff;
        g = 0x00ff00;
        b = 0xff0000;
    } else if (bytes == 2) {
        r = 0xf800;
        g = 0x07e0;
        b = 0x001f;
    }
    if (bytes == 4)
        a = 0xff000000;
    // Held here as well as in the slots that tests overwrite, and never
    // destroyed, so that the leak checker of a sanitizer build, which looks
    // after static destructors have run, finds every surface still in use.
    static std::vector<SDL_Surface *> &surfaces = *new std::vector<SDL_Surface *>;
    surfaces.push_back(SDL_CreateRGBSurfaceFrom(memory.back().get(), w, h, bytes * 8, pitch, r, g, b, a));
    return surfaces.back();
}

// f is called row by row from left to right, so an f that draws from a seeded generator gives the
// same picture on every run.
void fill(SDL_Surface *s, const std::function<Uint32(int, int)> &f)
{
    for (int y = 0; y < s->h && y < 384; y++)
        for (int x = 0; x < s->w && x < 512; x++)
            putpixel(s, x, y, f(x, y));
}

void install_plain_images()
{
    heightmap = make_image(256, 256, 1);
    fill(heightmap, [](int, int) { return 255u; });
    for (SDL_Surface *&t : texture)
        t = make_image(256, 256, 4);
    tunnel_u = make_image(512, 384, 1);
    for (SDL_Surface *&t : text)
        t = make_image(512, 384, 3);
    for (SDL_Surface *&p : pic) {
        p = make_image(1, 1, 3);
        SDL_SetAlpha(p, SDL_SRCALPHA | SDL_RLEACCEL, 128);
    }
    logo = make_image(1, 1, 4);
    prepare_effects();
}

bool write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even after a short write, so the file is never left open, and its result counts
    // because buffered bytes may fail only then.
    return fclose(f) == 0 && ok;
}

// Builds a ProTracker file front to back: title, 31 sample headers of 30 bytes, order count, 128
// orders, tag, pattern, sample data. Numbers of two bytes have the high byte first.
std::string tiny_module()
{
    std::string m(20, '\0');
    m.replace(0, 4, "tiny");
    for (int i = 0; i < 31; i++) {
        std::string header(30, '\0');
        if (i == 0) {
            header[22] = 0, header[23] = 32;  // 32 words
            header[25] = 64;                  // volume
            header[28] = 0, header[29] = 32;  // loop the whole sample
        } else {
            // A loop length of one word is the format's way of saying that a sample does not loop.
            header[29] = 1;
        }
        m += header;
    }
    m += (char)1;     // one order position
    m += (char)0x7f;
    m += std::string(128, '\0');
    m += "M.K.";
    // 64 rows of 4 channels at 4 bytes a note make 1024 bytes; all but the first note stay empty.
    std::string pattern(1024, '\0');
    const int period = 428;
    // 428 is 0x1ac, stored as 0x01 and 0xac.
    pattern[0] = (char)(period >> 8);
    pattern[1] = (char)(period & 0xff);
    pattern[2] = 0x10;  // sample 1
    m += pattern;
    // One cycle of a square wave, 64 bytes long to match the 32 words in the header, so the loop
    // joins without a jump.
    for (int i = 0; i < 64; i++)
        m += (char)(i < 32 ? 48 : -48);
    return m;
}

bool write_fixture_assets(const std::string &dir)
{
    // Every channel gets the same value, alpha included. After the first failure, ok keeps later
    // files from being written.
    auto png = [&](const char *name, int w, int h, int channels, int value) {
        std::vector<uint8_t> p((size_t)w * h * channels, (uint8_t)value);
        return write_png((dir + "/" + name).c_str(), w, h, channels, p.data(), (size_t)w * channels);
    };
    bool ok = png("heightmap.png", 256, 256, 1, 200);
    const char *textures[] = {"texture.png", "texture2.png", "texture3.png", "texture4.png", "texture5.png"};
    for (const char *name : textures)
        ok = ok && png(name, 256, 256, 4, 255);
    ok = ok && png("tunnel_u.png", 512, 384, 1, 17);
    for (int k = 1; k <= 9; k++) {
        const std::string name = k == 1 ? "text.png" : "text" + std::to_string(k) + ".png";
        ok = ok && png(name.c_str(), 512, 384, 3, 40);
    }
    for (int k = 1; k <= 6; k++)
        ok = ok && png(("pic" + std::to_string(k) + ".png").c_str(), 64, 48, 3, 30 * k);
    ok = ok && png("logo.png", 512, 113, 4, 128);
    return ok && write_file(dir + "/badboy.mod", tiny_module());
}

std::string make_temp_dir()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quellbrook-test-XXXXXX";
    // mkdtemp replaces the X letters in place, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        perror("mkdtemp");
        abort();
    }
    return name.data();
}

// f is a plain function pointer, so lambdas passed here cannot capture anything.
static bool png(const std::string &path, int w, int h, int channels, uint8_t (*f)(int x, int y, int c))
{
    std::vector<uint8_t> p(size_t(w) * h * channels);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++)
                p[(size_t(y) * w + x) * channels + c] = f(x, y, c);
    return write_png(path.c_str(), w, h, channels, p.data(), size_t(w) * channels);
}

bool write_blending_assets(const std::string &dir)
{
    // The plain set goes first, as the files below overwrite some of it and the rest stay as they
    // are.
    bool ok = write_fixture_assets(dir);
    ok = ok && png(dir + "/heightmap.png", 256, 256, 1, [](int x, int y, int) { return uint8_t((x * 3 + y * 5) & 255); });
    ok = ok && png(dir + "/tunnel_u.png", 512, 384, 1, [](int x, int y, int) { return uint8_t((x / 2 + y / 3) & 255); });
    const char *textures[] = {"texture.png", "texture2.png", "texture3.png", "texture4.png", "texture5.png"};
    for (const char *name : textures)
        ok = ok && png(dir + "/" + name, 256, 256, 4, [](int x, int y, int c) {
            // In each row, x ^ y takes all 256 values once. The cast wraps y * 2, so y = 200 gives
            // 144.
            return uint8_t(c == 0 ? (x ^ y) : c == 1 ? x : c == 2 ? y * 2 : 255 - x);
        });
    return ok;
}

bool use_blending_assets(const std::string &dir)
{
    char here[4096];
    // The old images are freed only after these steps succeed, so a failure here leaves the slots
    // untouched.
    if (!write_blending_assets(dir) || !getcwd(here, sizeof here) || chdir(dir.c_str()) != 0)
        return false;
    SDL_Surface **slots[] = {&heightmap, &tunnel_u, &logo};
    for (SDL_Surface **slot : slots)
        SDL_FreeSurface(*slot);
    for (SDL_Surface *&s : texture)
        SDL_FreeSurface(s);
    for (SDL_Surface *&s : text)
        SDL_FreeSurface(s);
    for (SDL_Surface *&s : pic)
        SDL_FreeSurface(s);
    const bool loaded = load_images() == 0;
    if (chdir(here) != 0 || !loaded)
        return false;
    // The tables are rebuilt before the effects are prepared, because the effects must be prepared
    // again after a table changes.
    make_distance_tables();
    prepare_effects();
    return true;
}
