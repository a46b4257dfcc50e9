// Quellbrook: start-up, frame loop and shutdown.
//
// The show reads its module and images from the working directory, then
// composes and presents frames back to back, advancing its clock by
// screen_ms (33 ms) of show time per frame, until the clock reaches
// show_end_ms (110000) or the viewer presses a key or a mouse button or
// closes the window.

#include <SDL.h>
#include <SDL_image.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "globals.h"
#include "module_file.h"

SDL_Surface *screen;
SDL_Surface *buffer;
SDL_Surface *big_heightmap;
SDL_Surface *tunnel_v[2];

SDL_Surface *heightmap;
SDL_Surface *texture[5];
SDL_Surface *tunnel_u;
SDL_Surface *text[9];
SDL_Surface *pic[6];
SDL_Surface *logo;

sound_module *song;

Uint32 rmask, gmask, bmask, amask;
int32_t ticks;

// Who speaks in the start-up's messages on stderr, and the asset folder's
// name there: the capture runs this start-up too, on a folder of its own.
static const char *speaker = "quellbrook";
static const char *asset_folder = nullptr;  // null: the working directory
// Why SDL's video did not start, in SDL's words; "" when it did.
static char video_refused[256] = "";

void name_start_up(const char *program, const char *folder)
{
    speaker = program;
    asset_folder = folder;
}

static const char window_title[] = "Quellbrook, a landscape flown through a tunnel to music";

// Status lines are ISO 8859-1: "\xe4" is the a with two dots.
static void status_line(const char *line)
{
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// The libraries' own words on stderr (libpng's through SDL_image, ALSA's,
// libwayland's) would come ahead of the show's for the same failure, and
// in other words. They are held back while such a step runs: dropped when
// it fails, since the show then says what went wrong itself, and passed on
// when it works, but for libwayland's complaint of a missing
// XDG_RUNTIME_DIR, which only means that SDL found the display another way.
struct held_lines {
    int saved = -1;
    FILE *held = NULL;
};

static held_lines hold_library_lines()
{
    held_lines h;
#ifndef __EMSCRIPTEN__
    fflush(stderr);
    h.held = tmpfile();
    h.saved = h.held ? dup(2) : -1;
    if (h.saved < 0 || dup2(fileno(h.held), 2) < 0) {
        if (h.saved >= 0)
            close(h.saved);
        if (h.held)
            fclose(h.held);
        h = held_lines();
    }
#endif
    return h;
}

static void release_library_lines(held_lines &h, bool pass_on)
{
    if (!h.held)
        return;
    fflush(stderr);
    dup2(h.saved, 2);
    close(h.saved);
    rewind(h.held);
    char line[1024];
    while (pass_on && fgets(line, sizeof line, h.held))
        if (!strstr(line, "XDG_RUNTIME_DIR is invalid or not set"))
            fputs(line, stderr);
    fclose(h.held);
    h = held_lines();
}

// The images in load order. The effects read the first sixteen pixel by
// pixel through a fixed 512x384 window, so those must be at least as large
// as the region read; the pictures and the logo are only blitted, and the
// blit clips.
struct image_file {
    const char *name;
    SDL_Surface **slot;
    int min_w, min_h;
};

static const image_file images[] = {
    {"heightmap.png", &heightmap, 256, 256},
    {"texture.png", &texture[0], 256, 256},
    {"texture2.png", &texture[1], 256, 256},
    {"texture3.png", &texture[2], 256, 256},
    {"texture4.png", &texture[3], 256, 256},
    {"texture5.png", &texture[4], 256, 256},
    {"tunnel_u.png", &tunnel_u, 512, 384},
    {"text.png", &text[0], 512, 384},
    {"text2.png", &text[1], 512, 384},
    {"text3.png", &text[2], 512, 384},
    {"text4.png", &text[3], 512, 384},
    {"text5.png", &text[4], 512, 384},
    {"text6.png", &text[5], 512, 384},
    {"text7.png", &text[6], 512, 384},
    {"text8.png", &text[7], 512, 384},
    {"text9.png", &text[8], 512, 384},
    {"pic1.png", &pic[0], 0, 0},
    {"pic2.png", &pic[1], 0, 0},
    {"pic3.png", &pic[2], 0, 0},
    {"pic4.png", &pic[3], 0, 0},
    {"pic5.png", &pic[4], 0, 0},
    {"pic6.png", &pic[5], 0, 0},
    {"logo.png", &logo, 0, 0},
};
static const int image_count = sizeof images / sizeof images[0];
static const int logo_index = image_count - 1;

// The asset folder as the start-up's messages name it: the capture's own,
// or the working directory by its path.
static const char *folder_name(char *path, size_t size)
{
    return asset_folder ? asset_folder : getcwd(path, size) ? path : "the working directory";
}

// Says on stderr why name cannot be read as a file of its kind ("an
// image"), without opening it: missing (from where), unreadable, a
// directory, or anything but a regular file, such as a pipe that would
// block the reader. True, with st filled in, when none of these holds.
static bool usable_file(const char *name, const char *kind, const char *where, struct stat &st)
{
    if (stat(name, &st) != 0) {
        if (errno == ENOENT)
            fprintf(stderr, "%s: %s: missing from %s\n", speaker, name, where);
        else
            fprintf(stderr, "%s: %s: cannot be read (%s)\n", speaker, name, strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s: %s: is a directory, not %s\n", speaker, name, kind);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "%s: %s: is not a regular file\n", speaker, name);
        return false;
    }
    return true;
}

// Loads one image into its slot. Anything but a regular file is refused
// before the loader sees it (a pipe would block it forever); a failure is
// told on stderr in words that say what to fix.
static bool load_image(const image_file &img)
{
    *img.slot = NULL;
    struct stat st;
    char cwd[4096];
    if (!usable_file(img.name, "an image", folder_name(cwd, sizeof cwd), st))
        return false;
    FILE *f = fopen(img.name, "rb");
    if (!f) {
        fprintf(stderr, "%s: %s: cannot be read (%s)\n", speaker, img.name, strerror(errno));
        return false;
    }
    fclose(f);

    held_lines held = hold_library_lines();
    *img.slot = IMG_Load(img.name);
    release_library_lines(held, *img.slot != NULL);
    if (!*img.slot) {
        fprintf(stderr, "%s: %s: not a readable image (%s)\n", speaker, img.name, IMG_GetError());
        return false;
    }
    return true;
}

// Checks what the effects rely on for an image they read pixel by pixel.
static bool check_image(const image_file &img)
{
    const SDL_Surface *s = *img.slot;
    if (s->w < img.min_w || s->h < img.min_h) {
        fprintf(stderr, "%s: %s: %dx%d pixels, needs at least %dx%d\n", speaker, img.name, s->w,
                s->h, img.min_w, img.min_h);
        return false;
    }
    if (img.min_w > 0 && (!s->pixels || s->format->BytesPerPixel < 1 || s->format->BytesPerPixel > 4)) {
        fprintf(stderr, "%s: %s: its pixels cannot be read directly\n", speaker, img.name);
        return false;
    }
    return true;
}

int load_images()
{
    int problems = 0;
    for (int i = 0; i < logo_index; i++)
        if (!load_image(images[i]))
            problems++;
    // The pictures blend at half strength over the tunnel.
    for (int k = 0; k < 6; k++)
        if (pic[k])
            SDL_SetAlpha(pic[k], SDL_SRCALPHA | SDL_RLEACCEL, 128);
    if (!load_image(images[logo_index]))
        problems++;

    for (int i = 0; i < image_count; i++)
        if (*images[i].slot && !check_image(images[i]))
            problems++;
    return problems;
}

void set_working_masks()
{
    rmask = 0xff000000;
    gmask = 0x00ff0000;
    bmask = 0x0000ff00;
    amask = 0x000000ff;
}

static SDL_Surface *working_surface(int w, int h)
{
    return SDL_CreateRGBSurface(SDL_HWSURFACE, w, h, 32, rmask, gmask, bmask, amask);
}

// The effects write these pixel by pixel without locking.
static bool usable(const SDL_Surface *s)
{
    return s && s->pixels && s->format->BytesPerPixel == 4;
}

bool create_working_surfaces()
{
    buffer = working_surface(512, 384);
    big_heightmap = working_surface(256, 256);
    tunnel_v[0] = working_surface(512, 384);
    tunnel_v[1] = working_surface(512, 384);
    return usable(buffer) && usable(big_heightmap) && usable(tunnel_v[0]) && usable(tunnel_v[1]);
}

void place_frame()
{
    SDL_Rect where;
    where.x = 64;
    where.y = 48;
    where.w = 512;
    where.h = 384;
    SDL_UpperBlit(buffer, NULL, screen, &where);
}

bool compose_frame()
{
    if (tunnelbana(ticks) == 1)
        return false;
    place_frame();
    ticks += screen_ms;
    return true;
}

int frame_loop()
{
    SDL_Event event;
    for (;;) {
        if (SDL_PollEvent(&event) &&
            (event.type == SDL_QUIT || event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_KEYDOWN))
            return 0;
        if (!compose_frame())
            return 0;
        SDL_UpdateRect(screen, 0, 0, 0, 0);
    }
}

// The two sound failures keep their status line on stdout; stderr says
// what went wrong and what to do about it.
static void explain_no_sound()
{
    const char *why = SDL_GetError();
    fprintf(stderr, "%s: the sound output did not open: %s\n", speaker, *why ? why : "SDL gave no reason");
    fprintf(stderr, "%s: SDL_AUDIODRIVER=dummy runs the show without sound\n", speaker);
}

// Looks at the module file after the sound layer refused it, without
// opening anything that could block (a pipe) or reading it whole again.
void explain_module_file(const char *name)
{
    char cwd[4096];
    struct stat st;
    if (usable_file(name, "a module", folder_name(cwd, sizeof cwd), st)) {
        if (access(name, R_OK) != 0)
            fprintf(stderr, "%s: %s: cannot be read (%s)\n", speaker, name, strerror(errno));
        else if (st.st_size == 0)
            fprintf(stderr, "%s: %s: is empty, not a module\n", speaker, name);
        else if ((unsigned long long)st.st_size > max_module_file_bytes)
            fprintf(stderr, "%s: %s: is over the size limit of a module, %zu MiB (%lld bytes)\n", speaker, name,
                    max_module_file_bytes >> 20, (long long)st.st_size);
        else
            fprintf(stderr, "%s: %s: is not a module the show can play\n", speaker, name);
    }
}

static void explain_no_module(const char *name)
{
    explain_module_file(name);
    fprintf(stderr,
            "%s: the show reads its module and images from the working directory; to get them:\n"
            "%s:   make run               in the source tree: makes them and plays the show\n"
            "%s:   quellbrook-assets DIR  writes them into DIR; then start the show in DIR\n",
            speaker, speaker, speaker);
}

bool tell_if_module_short(const char *name, const char *consequence)
{
    const module_shortfall s = module_file_shortfall(name);
    if (s.missing)
        fprintf(stderr, "%s: %s: %llu bytes shorter than its header says (%s missing); %s\n", speaker, name,
                s.missing, s.patterns_cut ? "pattern and sample data" : "sample data", consequence);
    return s.missing != 0;
}

// Without any display SDL falls back to an off-screen driver: the music
// would play to a picture no one sees, with no key to end it. A driver
// named in SDL_VIDEODRIVER counts as asked for, whatever it is.
bool display_expected()
{
    static const char *const names[] = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    for (const char *name : names) {
        const char *value = getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// With a display named but not there (an X server gone, a socket
// removed), SDL falls back to a driver that shows nothing, with the same
// result. Such a driver is refused unless SDL_VIDEODRIVER names it, as the
// tests do: SDL reads that variable as a list, commas between the names.
bool driver_shows_something(const char *driver)
{
    if (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0)
        return true;
    for (const char *p = getenv("SDL_VIDEODRIVER"); p && *p;) {
        const size_t n = strcspn(p, ",");
        if (n == strlen(driver) && strncasecmp(p, driver, n) == 0)
            return true;
        p += n + (p[n] == ',');
    }
    return false;
}

// Says which display was asked for and why the show will not start.
static void explain_no_display(bool named)
{
    fprintf(stderr, "%s: no display: ", speaker);
    if (named && *video_refused) {
        // The driver named in SDL_VIDEODRIVER itself found nothing.
        fprintf(stderr, "SDL_VIDEODRIVER=%s could not open one at", getenv("SDL_VIDEODRIVER"));
        static const char *const names[] = {"DISPLAY", "WAYLAND_DISPLAY"};
        bool any = false;
        for (const char *name : names) {
            const char *value = getenv(name);
            if (value && *value) {
                fprintf(stderr, " %s=%s", name, value);
                any = true;
            }
        }
        fprintf(stderr, "%s (%s)\n", any ? "" : " any display (neither DISPLAY nor WAYLAND_DISPLAY is set)", video_refused);
        return;
    }
    if (!named) {
        fputs("neither DISPLAY nor WAYLAND_DISPLAY is set", stderr);
    } else {
        fputs("none could be opened at", stderr);
        static const char *const names[] = {"DISPLAY", "WAYLAND_DISPLAY"};
        for (const char *name : names) {
            const char *value = getenv(name);
            if (value && *value)
                fprintf(stderr, " %s=%s", name, value);
        }
    }
    fputs(" (SDL_VIDEODRIVER names a video driver to use anyway)\n", stderr);
}

// Ends a start-up that cannot go on once the sound library is open.
static int give_up()
{
    FSOUND_Close();
    SDL_Quit();
    return 1;
}

void start_video_library()
{
    held_lines held = hold_library_lines();
    const bool started = SDL_Init(SDL_INIT_VIDEO) == 0;
    release_library_lines(held, true);
    snprintf(video_refused, sizeof video_refused, "%s", started ? "" : SDL_GetError());
    SDL_ShowCursor(0);
    SDL_WM_SetCaption(window_title, "Quellbrook");
    set_working_masks();
}

bool prepare_show(Uint32 video_flags, bool (*stop)())
{
    screen = SDL_SetVideoMode(640, 480, 32, video_flags);
    if (!screen) {
        fprintf(stderr, "%s: cannot set the 640x480 video mode: %s\n", speaker, SDL_GetError());
        return false;
    }
    // The bands around the picture are never drawn, so they must start out
    // black: the SDL 1.2 layer here hands out the screen's memory uncleared.
    SDL_FillRect(screen, NULL, 0);
    if (stop && stop())
        return false;

    if (!create_working_surfaces()) {
        fprintf(stderr, "%s: cannot create the working surfaces: %s\n", speaker, SDL_GetError());
        return false;
    }
    if (stop && stop())
        return false;

    if (load_images() > 0) {
        fprintf(stderr, "%s: the show needs every image above; nothing was shown\n", speaker);
        return false;
    }
    if (stop && stop())
        return false;

    make_distance_tables();
    prepare_effects();
    return true;
}

// A Ctrl-C, a SIGTERM or the window's close button during start-up waits as
// an SDL_QUIT event that only the frame loop reads, after the images and
// the tables: seconds on a busy machine. Start-up looks for it between its
// steps and leaves it queued.
static bool asked_to_end = false;

static bool quit_asked()
{
    SDL_PumpEvents();
    SDL_Event event;
    asked_to_end = SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_QUITMASK) > 0;
    return asked_to_end;
}

// Ends a start-up that was asked to end: as a show ended by a key, before
// its first frame and its music.
static int end_before_the_show()
{
    give_up();
    return 0;
}

int start_show(Uint32 video_flags)
{
    start_video_library();

    held_lines held = hold_library_lines();
    const bool sound = (FSOUND_Init(44100, 32, 0) & 0xff) != 0;
    release_library_lines(held, sound);
    if (!sound) {
        // Opening waits for a sound server for a few seconds at most, and
        // a close request during that wait ends the start-up as any other.
        if (quit_asked())
            return end_before_the_show();
        explain_no_sound();
        status_line("fmod ei m\xe4ne.");
        return 1;
    }
    status_line("fmod.");

    song = FMUSIC_LoadSong("badboy.mod");
    if (!song) {
        status_line("biisi ei m\xe4ne.");
        explain_no_module("badboy.mod");
        return 1;
    }
    status_line("biisi.");
    tell_if_module_short("badboy.mod", "it plays as far as it goes");
    if (quit_asked())
        return end_before_the_show();

    char driver[32];
    const bool expected = display_expected();
    if (!expected || *video_refused || (SDL_VideoDriverName(driver, sizeof driver) && !driver_shows_something(driver))) {
        explain_no_display(expected);
        return give_up();
    }
    if (!prepare_show(video_flags, quit_asked))
        return asked_to_end ? end_before_the_show() : give_up();
    return -1;
}

// A sound device that stops taking sound (a stalled server, a pipe that no
// one reads) keeps SDL's close of it waiting for as long as it stalls, and
// SIGINT or SIGTERM then only ask SDL for the end that is already under
// way. So the end is bounded: a shutdown not done within a second ends the
// process at once, with the status of a normal end.
static void end_at_once(int) { _exit(0); }

void end_show()
{
    signal(SIGALRM, end_at_once);
    alarm(1);
    FMUSIC_StopSong(song);
    FSOUND_Close();
    SDL_Quit();
    alarm(0);
}

extern "C" int SDL_main(int, char **)
{
    const int failed = start_show(SDL_FULLSCREEN | SDL_ANYFORMAT);
    if (failed >= 0)
        return failed;

    FMUSIC_PlaySong(song);
    ticks = 0;

    frame_loop();

    end_show();
    return 0;
}

#ifndef QUELLBROOK_NO_MAIN
int main(int argc, char **argv)
{
    return SDL_main(argc, argv);
}
#endif
