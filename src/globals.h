/* The show's global slots: every surface, the module handle, the masks of
 * the working format and the show clock. Set once during start-up and held
 * until the process ends; nothing frees them.
 *
 * Also the effects' entry points, which the driver (vis.cpp) calls.
 */
#ifndef QUELLBROOK_GLOBALS_H
#define QUELLBROOK_GLOBALS_H

#include <SDL.h>
#include <stdint.h>

#include "sound.h"

// Surfaces the program creates itself.
extern SDL_Surface *screen;         // 640x480 video surface
extern SDL_Surface *buffer;         // 512x384, every frame is composed here
extern SDL_Surface *big_heightmap;  // 256x256, the landscape of this frame
extern SDL_Surface *tunnel_v[2];    // 512x384 distance tables

// Images, loaded from the working directory.
extern SDL_Surface *heightmap;
extern SDL_Surface *texture[5];
extern SDL_Surface *tunnel_u;
extern SDL_Surface *text[9];
extern SDL_Surface *pic[6];
extern SDL_Surface *logo;

extern sound_module *song;

// Working format: red in bits 24..31, green 16..23, blue 8..15, alpha 0..7.
extern Uint32 rmask, gmask, bmask, amask;

// Show clock in ms of show time: 0 at the first frame, +screen_ms per frame.
extern int32_t ticks;

// The show's pace, for the show and every program that plays it another
// way (the page's build reads them here too): a screen every screen_ms of
// show time; the frame step at a clock at or past show_end_ms ends the
// show, so screens t = 0 .. 109989 are composed and the clock stops at
// screen_count x screen_ms = 110022.
const int screen_ms = 33;
const int show_end_ms = 110000;
const int screen_count = (show_end_ms + screen_ms - 1) / screen_ms;  // 3334

// Effects (effects.cpp).
void make_distance_tables();
// Takes what the frame's loops read from the images and the distance tables
// into arrays of the effects' own: once after make_distance_tables at
// start-up, and again whenever an image slot or a distance table changes.
void prepare_effects();
// The phase, 0 or 1, and the colour map, 0 to 4, of clock value t; in range
// for every int.
int phase_at(int t);
int texture_index_at(int t);
void render_landscape(int t, int phase);
// The landscape's sines in phase 1: a column's own part (x 0 .. 255), and
// how far the column moves sideways at clock t, from the parts as
// prepare_effects took them.
double column_sine_at(int x);
int column_wobble(int x, int t);
// Every pixel of buffer from big_heightmap, through tunnel_u and tunnel_v[phase].
void map_tunnel(int phase);
// Takes the image's shade factors afresh; the overlay timeline uses those
// that prepare_effects took for the text slots.
void blit_text(SDL_Surface *text_image, int tint_mode);
void apply_overlays(int t);
int tunnelbana(int t);

// The overlay timeline: windows of show time, both ends included.
enum overlay_kind { overlay_text, overlay_picture, overlay_logo_reveal, overlay_logo_wipe };
struct overlay_window {
    int32_t start, end;
    overlay_kind kind;
    int slot;       // index into text[] or pic[]
    int tint_mode;  // text only
};
extern const overlay_window overlay_timeline[17];
// Index into overlay_timeline of the window that holds t, or -1.
int overlay_at(int32_t t);

// Driver (vis.cpp), reachable for tests and tools.
void set_working_masks();       // the working format's four masks
bool create_working_surfaces();  // with the masks above; false if any failed
int load_images();   // loads every image; returns the number of problems
void place_frame();  // compose_frame's blend: buffer onto the screen at (64, 48)
int frame_loop();    // runs frames until the end or an end request; returns 0
bool display_expected();  // DISPLAY, WAYLAND_DISPLAY or SDL_VIDEODRIVER is set
// False for a video driver that shows nothing (offscreen, dummy) unless
// SDL_VIDEODRIVER names it.
bool driver_shows_something(const char *driver);

// The show's start-up and its frame step, shared by the show and the
// programs that run it another way (paced to its music, or into a file).
// The start-up's messages on stderr begin "program: " and call the asset
// folder by folder's name; the show's are "quellbrook" and, with null, the
// working directory.
void name_start_up(const char *program, const char *folder);
// Says on stderr why the module file name was refused: missing (from the
// asset folder), unreadable, empty, over the size limit, not a module.
void explain_module_file(const char *name);
// Says on stderr how many bytes a MOD file lacks of what its header
// promises, then consequence; true when it lacks any.
bool tell_if_module_short(const char *name, const char *consequence);
void start_video_library();  // video subsystem, hidden cursor, caption, masks
// The video mode (640x480 at 32 bits with these flags), the working
// surfaces, the images, the distance tables and the effects' arrays; false
// after telling on stderr what failed. With stop, asked between those steps,
// also false, quietly, as soon as stop says so.
bool prepare_show(Uint32 video_flags = SDL_FULLSCREEN | SDL_ANYFORMAT, bool (*stop)() = nullptr);
// Everything before the music starts, with the show's status lines and its
// explanations on stderr: -1 when the show is ready to play, otherwise the
// exit status of a start-up that failed or was asked to end (and has closed
// what it opened).
int start_show(Uint32 video_flags);
// Stops the music, closes the sound output and the video library; a
// shutdown that takes over a second (a stalled sound device) ends the
// process at once, with status 0.
void end_show();
// The show's frame step: composes the frame for ticks, blends it onto the
// screen at (64, 48) and advances the clock, without bringing it to the
// display; false, with nothing blended, once the show has reached its end.
// The show's own loop calls it; every other program calls it through
// screens/' next_screen, which keeps the copies a seek starts from.
bool compose_frame();

#endif
