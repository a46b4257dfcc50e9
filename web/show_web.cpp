// The page's entry points into the show: its files handed in by name, the
// show's own start-up and frame step (src/vis.cpp, src/effects.cpp), and
// the screen's pixels handed out for the canvas and for checking.
//
//     qb_add_file("pic1.png", bytes, n);   // every file of the pack, first
//     if (!qb_prepare()) ...               // the show's start-up said why on stderr
//     while (qb_frame()) show(qb_screen_rgba());
//     if (qb_frame_alone(t)) ...           // a seek: screen t / screen_ms with no screen before it
//
//     room = qb_fill_plan(w, h, crop);     // the picture's w x h RGBA pixels, again when its size changes
//     while (qb_frame()) { qb_fill_screen(); put(room); }   // each screen drawn sharp
//     qb_fill_again(); put(room);          // the last one again, at a new plan

#include <emscripten/emscripten.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "globals.h"
#include "module_file.h"
#include "screens.h"
#include "sharp_fill.h"

// The show's folder in the page's file system.
static const char show_folder[] = "/show";

static int safe_name(const char *name)
{
    if (!name || !*name || name[0] == '.')
        return 0;
    for (const char *c = name; *c; c++)
        if (*c == '/')
            return 0;
    return 1;
}

extern "C" {

// The sound layer is the page's (an AudioWorklet); the show's start-up and
// frame step never call these, but vis.cpp names them.
signed char FSOUND_Init(int, int, unsigned int) { return 0; }
sound_module *FMUSIC_LoadSong(const char *) { return nullptr; }
signed char FMUSIC_PlaySong(sound_module *) { return 0; }
signed char FMUSIC_StopSong(sound_module *) { return 0; }
void FSOUND_Close(void) {}
}

// Only the show's own start-up (SDL_main) looks at the module file; the
// page's music has its module from the pack.
module_shortfall module_file_shortfall(const char *)
{
    return module_shortfall();
}

extern "C" {

EMSCRIPTEN_KEEPALIVE int qb_add_file(const char *name, const unsigned char *bytes, int n)
{
    try {
        if (!safe_name(name) || n < 0)
            return 0;
        mkdir(show_folder, 0755);
        char path[512];
        snprintf(path, sizeof path, "%s/%s", show_folder, name);
        FILE *f = fopen(path, "wb");
        if (!f)
            return 0;
        const bool ok = fwrite(bytes, 1, (size_t)n, f) == (size_t)n;
        return fclose(f) == 0 && ok;
    } catch (...) {
        return 0;
    }
}

EMSCRIPTEN_KEEPALIVE int qb_prepare(void)
{
    try {
        if (chdir(show_folder) != 0)
            return 0;
        start_video_library();
        // A missing image is missing from the pack, where the page found
        // the show's files.
        name_start_up("quellbrook", "show.pack.gz");
        if (!prepare_show())
            return 0;
        ticks = 0;
        return 1;
    } catch (...) {
        return 0;
    }
}

// One frame of the show: composed, shown, the clock advanced. 0 once the
// show is over, with nothing shown.
EMSCRIPTEN_KEEPALIVE int qb_frame(void)
{
    try {
        if (!next_screen())
            return 0;
        SDL_UpdateRect(screen, 0, 0, 0, 0);
        return 1;
    } catch (...) {
        return 0;
    }
}

EMSCRIPTEN_KEEPALIVE int qb_ticks(void) { return ticks; }

// The screen's own pixels and their size in bytes, with the clock: what
// a frame carries over to the next (it is blended over the screen before
// it), so that the page can keep the show's state at a frame and go back
// to it for a seek.
EMSCRIPTEN_KEEPALIVE unsigned char *qb_screen_pixels(void) { return (unsigned char *)screen->pixels; }
EMSCRIPTEN_KEEPALIVE int qb_screen_bytes(void) { return screen->pitch * screen->h; }
EMSCRIPTEN_KEEPALIVE void qb_set_ticks(int t) { ticks = t; }

// Whether every pixel of buffer is opaque: placed, it then covers the
// screen under it whole (an opaque pixel is copied, not blended).
static bool buffer_opaque()
{
    const Uint32 amask = buffer->format->Amask;
    if (!amask)
        return true;
    for (int y = 0; y < buffer->h; y++) {
        const Uint32 *row = (const Uint32 *)((const Uint8 *)buffer->pixels + y * buffer->pitch);
        for (int x = 0; x < buffer->w; x++)
            if ((row[x] & amask) != amask)
                return false;
    }
    return true;
}

// The frame at clock t on its own, for a seek: where it leaves no pixel of
// the screens before it showing (every pixel of its buffer opaque), the
// screen after it is the same whatever came before, so it is placed and
// the clock set past it: 1. Else 0, with the screen and the clock as they
// were (buffer is composed afresh by every frame, so nothing is left).
EMSCRIPTEN_KEEPALIVE int qb_frame_alone(int t)
{
    try {
        if (tunnelbana(t) == 1 || !buffer_opaque())
            return 0;
        place_frame();
        ticks = t + screen_ms;
        return 1;
    } catch (...) {
        return 0;
    }
}

// The screen as RGBA bytes row by row (alpha 255), for the canvas: the
// show's words are 0x00RRGGBB, blue first in memory.
static uint32_t screen_rgba[640 * 480];

EMSCRIPTEN_KEEPALIVE unsigned char *qb_screen_rgba(void)
{
    for (int y = 0; y < 480; y++) {
        const Uint32 *row = (const Uint32 *)((const Uint8 *)screen->pixels + y * screen->pitch);
        uint32_t *out = screen_rgba + y * 640;
        for (int x = 0; x < 640; x++) {
            const uint32_t p = row[x];
            out[x] = 0xff000000u | (p & 0x00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
        }
    }
    return (unsigned char *)screen_rgba;
}

EMSCRIPTEN_KEEPALIVE unsigned char *qb_shown_rgba(void) { return (unsigned char *)screen_rgba; }

// The picture as the page shows it: the screen drawn sharp (the paced
// player's own fill) into the canvas's pixels, w x h RGBA, which the page
// puts as they are. The screen last drawn is kept in screen_rgba, so that a
// new size draws it again without the show.
static sharp_fill fill;
static std::vector<uint32_t> room;
static int room_w;

EMSCRIPTEN_KEEPALIVE unsigned char *qb_fill_plan(int w, int h, int crop)
{
    try {
        fill_options o;
        o.crop = crop != 0;
        fill = plan_fill(w, h, o);
        room.assign((size_t)w * (size_t)h, 0xff000000u);
        room_w = w;
        return (unsigned char *)room.data();
    } catch (...) {
        // No room for it: nothing is drawn until a plan that fits.
        room.clear();
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE void qb_fill_again(void)
{
    if (!room.empty())
        draw_fill(fill, screen_rgba, 640, room.data(), room_w);
}

EMSCRIPTEN_KEEPALIVE void qb_fill_screen(void)
{
    qb_screen_rgba();
    qb_fill_again();
}

// The distance table of a phase, 512x384 entries, for the tests.
EMSCRIPTEN_KEEPALIVE const unsigned char *qb_distance_table(int phase)
{
    return phase == 0 || phase == 1 ? (const unsigned char *)tunnel_v[phase]->pixels : nullptr;
}

// The landscape's sines, the effects' own: the column's part, then the
// wobble of a column at clock t. For the tests, which hold them to the
// native show's.
EMSCRIPTEN_KEEPALIVE double qb_column_sine(int x) { return column_sine_at(x); }
EMSCRIPTEN_KEEPALIVE int qb_wobble(int x, int t) { return column_wobble(x, t); }

// The show's pace, for the tests that hold the page's scripts to it.
EMSCRIPTEN_KEEPALIVE int qb_screen_ms(void) { return screen_ms; }
EMSCRIPTEN_KEEPALIVE int qb_screen_count(void) { return screen_count; }

}  // extern "C"
