/* Preloaded into the real show by its tests: counts the frames it presents
 * (calls of SDL_UpdateRect on the screen) and the video modes it sets
 * (calls of SDL_SetVideoMode) and the images it loads (calls of IMG_Load),
 * and writes the counts, in that order, to the file named by QB_SPY_FILE
 * when the process ends. The file also appears,
 * with 1 frame, as soon as the first frame is presented, so that a test can
 * act while the show is running. Everything else passes through to SDL
 * untouched.
 *
 * With QB_SPY_LOG set, it also appends one line per presentation to that
 * file: the presentation's number from 0, the monotonic clock in
 * nanoseconds, the screen's colour hash (screen_hash.h), and how many bytes
 * of sound SDL's disk audio driver has written to SDL_DISKAUDIOFILE by then
 * (-1 without one). So a test or a measurement sees, from outside the
 * program, which screen went to the display when, against the music.
 *
 * A launcher passes the preload on to every program it runs before the
 * show: the spy links nothing but libc, and only a process that has SDL
 * writes its counts. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "screen_hash.h"

static long presented, video_modes, images_loaded;

static void write_count(void)
{
    const char *path = getenv("QB_SPY_FILE");
    FILE *f = path ? fopen(path, "w") : NULL;
    if (f) {
        fprintf(f, "%ld %ld %ld\n", presented, video_modes, images_loaded);
        fclose(f);
    }
}

/* How far the player's own heard clock stands, in ms (sound_heard_ms of
 * its song, both exported by the player); -1 in another program. */
static double player_heard_ms(void)
{
    static double (*heard_ms)(void *);
    static void **song;
    static int tried;
    if (!tried) {
        tried = 1;
        *(void **)&heard_ms = dlsym(RTLD_DEFAULT, "sound_heard_ms");
        song = (void **)dlsym(RTLD_DEFAULT, "song");
    }
    return heard_ms && song && *song ? heard_ms(*song) : -1;
}

/* With QB_SPY_HEARD_LOG set, one line more per presentation in that file:
 * its number, its moment, and where the player's heard clock stood then
 * and when the player called for the presentation ("NUMBER NS MS
 * CALLED_MS"): what the player believed of the music when the screen went
 * out, so that a measured offset splits into the player's clock against
 * the heard music, its screens against its clock, and of that the time the
 * display's call took. */
static int heard_logged(void)
{
    static int asked = -1;
    if (asked < 0)
        asked = getenv("QB_SPY_HEARD_LOG") != NULL;
    return asked;
}
static double called_ms = -1;
static void log_heard(long number, const struct timespec *at, double heard_ms)
{
    static FILE *log;
    static int tried;
    if (!tried) {
        const char *path = getenv("QB_SPY_HEARD_LOG");
        tried = 1;
        log = path ? fopen(path, "w") : NULL;
    }
    if (!log)
        return;
    fprintf(log, "%ld %lld %.3f %.3f\n", number, (long long)at->tv_sec * 1000000000ll + at->tv_nsec, heard_ms,
            called_ms);
    fflush(log);
}

/* The sound taken so far, read after the screen went to the display. */
static void log_presentation(SDL_Surface *s)
{
    static FILE *log;
    static int tried;
    if (!tried) {
        const char *path = getenv("QB_SPY_LOG");
        tried = 1;
        log = path ? fopen(path, "w") : NULL;
    }
    if (!log)
        return;
    /* A player that fills a larger video mode from the show's 640x480
     * screen (exported by name) presents that mode: the screen is what
     * its number is held to. */
    SDL_Surface **shown = (SDL_Surface **)dlsym(RTLD_DEFAULT, "screen");
    if (shown && *shown && *shown != s)
        s = *shown;
    /* The moment first, the hash after it: hashing a 640x480 screen
     * takes about a millisecond (1.5 on two cores beside the desktop
     * stack), which would read as the player's lateness. */
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char *audio = getenv("SDL_DISKAUDIOFILE");
    struct stat st;
    const long long taken = audio && stat(audio, &st) == 0 ? (long long)st.st_size : -1;
    const double heard = heard_logged() ? player_heard_ms() : -1;
    const uint64_t hash = screen_rgb_hash(s);
    fprintf(log, "%ld %lld %016llx %lld\n", presented - 1, (long long)now.tv_sec * 1000000000ll + now.tv_nsec,
            (unsigned long long)hash, taken);
    fflush(log);
    log_heard(presented - 1, &now, heard);
}

void SDL_UpdateRect(SDL_Surface *s, Sint32 x, Sint32 y, Uint32 w, Uint32 h)
{
    static void (*real)(SDL_Surface *, Sint32, Sint32, Uint32, Uint32);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "SDL_UpdateRect");
    called_ms = heard_logged() ? player_heard_ms() : -1;
    real(s, x, y, w, h);
    ++presented;
    log_presentation(s);
    if (presented == 1)
        write_count();
}

/* A player that draws into its window with Xlib presents each screen by
 * one copy from a pixmap to the window: counted and logged as an update.
 * Xlib's types are spelt as the calling convention sees them (pointers
 * and XIDs), so that the spy links nothing but libc. */
int XCopyArea(void *display, unsigned long from, unsigned long to, void *gc, int x, int y, unsigned w, unsigned h,
              int to_x, int to_y)
{
    static int (*real)(void *, unsigned long, unsigned long, void *, int, int, unsigned, unsigned, int, int);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "XCopyArea");
    called_ms = heard_logged() ? player_heard_ms() : -1;
    const int r = real(display, from, to, gc, x, y, w, h, to_x, to_y);
    SDL_Surface **shown = (SDL_Surface **)dlsym(RTLD_DEFAULT, "screen");
    if (shown && *shown) {
        ++presented;
        log_presentation(*shown);
        if (presented == 1)
            write_count();
    }
    return r;
}

/* QB_SPY_RAISE, "N before" or "N after", raises signal N in the program
 * just before or just after its first video mode is set: a signal during
 * start-up at a known point, SDL's handlers in place, the images and the
 * distance tables still to be made. */
static void raise_if_asked(const char *when)
{
    const char *asked = getenv("QB_SPY_RAISE");
    int sig;
    char at[8];
    if (video_modes == 1 && asked && sscanf(asked, "%d %7s", &sig, at) == 2 && strcmp(at, when) == 0)
        raise(sig);
}

SDL_Surface *SDL_SetVideoMode(int w, int h, int bpp, Uint32 flags)
{
    static SDL_Surface *(*real)(int, int, int, Uint32);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "SDL_SetVideoMode");
    video_modes++;
    raise_if_asked("before");
    SDL_Surface *mode = real(w, h, bpp, flags);
    raise_if_asked("after");
    return mode;
}

SDL_Surface *IMG_Load(const char *file)
{
    static SDL_Surface *(*real)(const char *);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "IMG_Load");
    images_loaded++;
    return real ? real(file) : NULL;
}

__attribute__((destructor)) static void report(void)
{
    if (presented > 0 || dlsym(RTLD_DEFAULT, "SDL_Init"))
        write_count();
}
