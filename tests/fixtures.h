/* Small synthetic surfaces and asset folders for the show's tests.
 *
 *     start_video();                            // dummy video, masks, working surfaces
 *     ASSERT_TRUE(start_show_in(dir));          // the show's own start-up on dir's assets
 *     SDL_Surface *s = make_image(256, 256, 3); // zeroed, any pixel width 1..4
 *     fill(s, [](int x, int y) { return x ^ y; });
 *     install_plain_images();                   // every image slot filled
 *     write_fixture_assets(dir);                // 23 PNGs + a tiny module
 */
#ifndef QUELLBROOK_TEST_FIXTURES_H
#define QUELLBROOK_TEST_FIXTURES_H

#include <SDL.h>
#include <functional>
#include <string>

// SDL with the dummy video driver, the working masks and surfaces; once per
// process.
void start_video();

// The show's own start-up on the assets in dir, as the programs beside the
// show run it: dummy video, the screen, the images, the distance tables,
// the clock at 0. The working directory is left as it was; false, after
// the show's own words on stderr, when anything failed.
bool start_show_in(const std::string &dir);

// A surface over memory of our own: w x h pixels of 'bytes' bytes each,
// rows 'pitch' bytes apart (0: as narrow as possible, so odd pitches for 1
// and 3 bytes per pixel). Zeroed; lives until the process ends.
SDL_Surface *make_image(int w, int h, int bytes, int pitch = 0);

// Writes raw value f(x, y) into every pixel of s that lies in the window.
void fill(SDL_Surface *s, const std::function<Uint32(int, int)> &f);

// Fills every image slot with a plain image of its smallest size: flat
// heights of 255, black colours, tunnel_u 0, texts of level 0, black 1x1
// pictures and a transparent 1x1 logo; then prepares the effects for them.
// A test that changes images or distance tables afterwards calls
// prepare_effects() again before it draws.
void install_plain_images();

// Writes every asset of the show into dir: small PNGs of the smallest sizes
// and a short valid module. False if anything could not be written.
bool write_fixture_assets(const std::string &dir);

// The same with a landscape, an angle map and textures that vary, whose
// first bytes (the alpha of buffer's pixels) run through every value: the
// presentation blends, and the screen keeps part of the frames before.
bool write_blending_assets(const std::string &dir);

// Writes the blending assets into dir and makes them the show's in place
// of the images it holds, which are freed first (so that a sanitizer's
// leak checker finds every surface accounted for); the tables and the
// effects are prepared again. False if anything failed.
bool use_blending_assets(const std::string &dir);

// A 4-channel module of one 64-row pattern playing one looped note.
std::string tiny_module();

// Writes bytes as the whole of the file at path; false if that failed.
bool write_file(const std::string &path, const std::string &bytes);

// A fresh empty folder under the system's temporary directory.
std::string make_temp_dir();

#endif
