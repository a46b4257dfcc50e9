// Start-up on the real code: every image file into its own slot, the
// pictures' alpha, the picture's place on the screen, and when a display
// is taken to be there.

#include <gtest/gtest.h>

#include <SDL_image.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "globals.h"
#include "pixel.h"
#include "png_write.h"

namespace {

struct slot_case {
    const char *file;
    SDL_Surface **slot;
    int w, h, channels;
};

// Every file with its slot, at its smallest size; pictures and logo small.
const std::vector<slot_case> &slot_cases()
{
    static const std::vector<slot_case> cases = {
        {"heightmap.png", &heightmap, 256, 256, 1}, {"texture.png", &texture[0], 256, 256, 4},
        {"texture2.png", &texture[1], 256, 256, 4}, {"texture3.png", &texture[2], 256, 256, 4},
        {"texture4.png", &texture[3], 256, 256, 4}, {"texture5.png", &texture[4], 256, 256, 4},
        {"tunnel_u.png", &tunnel_u, 512, 384, 1},   {"text.png", &text[0], 512, 384, 3},
        {"text2.png", &text[1], 512, 384, 3},       {"text3.png", &text[2], 512, 384, 3},
        {"text4.png", &text[3], 512, 384, 3},       {"text5.png", &text[4], 512, 384, 3},
        {"text6.png", &text[5], 512, 384, 3},       {"text7.png", &text[6], 512, 384, 3},
        {"text8.png", &text[7], 512, 384, 3},       {"text9.png", &text[8], 512, 384, 3},
        {"pic1.png", &pic[0], 8, 8, 3},             {"pic2.png", &pic[1], 8, 8, 3},
        {"pic3.png", &pic[2], 8, 8, 3},             {"pic4.png", &pic[3], 8, 8, 3},
        {"pic5.png", &pic[4], 8, 8, 3},             {"pic6.png", &pic[5], 8, 8, 3},
        {"logo.png", &logo, 8, 8, 4},
    };
    return cases;
}

// Each file's first byte is its own marker, 1 to 23; the logo has pixels
// of its own transparency.
std::string marker_folder()
{
    const std::string dir = make_temp_dir();
    int marker = 1;
    for (const slot_case &c : slot_cases()) {
        std::vector<uint8_t> p((size_t)c.w * c.h * c.channels, 0x40);
        for (size_t i = 0; i < p.size(); i += c.channels) {
            p[i] = (uint8_t)marker;
            if (c.channels == 4)
                p[i + 3] = 200;
        }
        if (!write_png((dir + "/" + c.file).c_str(), c.w, c.h, c.channels, p.data(), (size_t)c.w * c.channels))
            ADD_FAILURE() << "cannot write " << c.file;
        marker++;
    }
    return dir;
}

int load_images_in(const std::string &dir)
{
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(dir.c_str()) != 0)
        return -1;
    const int problems = load_images();
    return chdir(here) == 0 ? problems : -1;
}

TEST(Startup, EveryFileLandsInItsSlotAndThePicturesBlendAtHalf)
{
    start_video();
    const std::string dir = marker_folder();
    for (const slot_case &c : slot_cases())
        *c.slot = NULL;
    ASSERT_EQ(load_images_in(dir), 0);

    Uint32 marker = 1;
    for (const slot_case &c : slot_cases()) {
        SCOPED_TRACE(c.file);
        const SDL_Surface *s = *c.slot;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->w, c.w);
        EXPECT_EQ(getpixel(s, 0, 0) & 0xff, marker);
        marker++;
    }
    // Each picture: alpha 128 over the whole surface.
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE("pic[" + std::to_string(k) + "]");
        EXPECT_NE(pic[k]->flags & SDL_SRCALPHA, 0u);
        EXPECT_EQ(pic[k]->format->alpha, 128);
    }
    // The logo as the loader gives it: its own pixels' alpha, and no
    // alpha of the program's.
    SDL_Surface *as_loaded = IMG_Load((dir + "/logo.png").c_str());
    ASSERT_NE(as_loaded, nullptr);
    EXPECT_EQ(logo->flags & SDL_SRCALPHA, as_loaded->flags & SDL_SRCALPHA);
    EXPECT_EQ(logo->format->alpha, as_loaded->format->alpha);
    EXPECT_NE(logo->format->alpha, 128);
    SDL_FreeSurface(as_loaded);
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Read back from the headless screen: buffer's pixels exactly at (64, 48)
// to (575, 431), and the bands around them as they were before.
TEST(Startup, PictureLandsAt64x48AndTheBandsStayUntouched)
{
    start_video();
    if (!screen)
        screen = SDL_SetVideoMode(640, 480, 32, SDL_FULLSCREEN | SDL_ANYFORMAT);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    ASSERT_EQ(screen->w, 640);
    ASSERT_EQ(screen->h, 480);
    const Uint32 band = SDL_MapRGB(screen->format, 1, 2, 3);
    SDL_FillRect(screen, NULL, band);
    // Opaque, and a colour of its own at every place.
    auto colour = [](int x, int y, Uint8 *r, Uint8 *g, Uint8 *b) {
        *r = (Uint8)x;
        *g = (Uint8)y;
        *b = (Uint8)(0x40 | x >> 8 | (y >> 8) << 1);
    };
    fill(buffer, [&](int x, int y) {
        Uint8 r, g, b;
        colour(x, y, &r, &g, &b);
        return SDL_MapRGB(buffer->format, r, g, b);
    });

    place_frame();

    ASSERT_EQ(screen->format->BytesPerPixel, 4);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const Uint32 v = *(const Uint32 *)((const Uint8 *)screen->pixels + y * screen->pitch + x * 4);
            if (x < 64 || x >= 576 || y < 48 || y >= 432) {
                ASSERT_EQ(v, band) << "band pixel " << x << "," << y;
                continue;
            }
            Uint8 r, g, b, wr, wg, wb;
            SDL_GetRGB(v, screen->format, &r, &g, &b);
            colour(x - 64, y - 48, &wr, &wg, &wb);
            ASSERT_TRUE(r == wr && g == wg && b == wb)
                << "screen " << x << "," << y << ": " << (int)r << "," << (int)g << "," << (int)b << ", wanted "
                << (int)wr << "," << (int)wg << "," << (int)wb;
        }
}

// A display counts as there when the environment names one, or names a
// video driver to use anyway; an empty value names nothing.
TEST(Startup, DisplayExpected)
{
    const char *const names[] = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    std::vector<std::string> saved;
    for (const char *n : names)
        saved.push_back(getenv(n) ? getenv(n) : "");
    const struct {
        const char *driver, *display, *wayland;
        bool expected;
    } cases[] = {
        {"", "", "", false},
        {"dummy", "", "", true},
        {"", ":0", "", true},
        {"", "", "wayland-0", true},
        {"x11", ":1", "wayland-1", true},
    };
    for (auto c : cases) {
        const char *values[] = {c.driver, c.display, c.wayland};
        for (int i = 0; i < 3; i++) {
            if (*values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        EXPECT_EQ(display_expected(), c.expected)
            << "SDL_VIDEODRIVER '" << c.driver << "', DISPLAY '" << c.display << "', WAYLAND_DISPLAY '"
            << c.wayland << "'";
    }
    // And set but empty is as good as unset.
    setenv("SDL_VIDEODRIVER", "", 1);
    setenv("DISPLAY", "", 1);
    setenv("WAYLAND_DISPLAY", "", 1);
    EXPECT_FALSE(display_expected());
    for (int i = 0; i < 3; i++) {
        if (saved[i].empty())
            unsetenv(names[i]);
        else
            setenv(names[i], saved[i].c_str(), 1);
    }
}

// A driver that shows nothing is taken only when SDL_VIDEODRIVER names
// it, as one of its comma-separated names, in any case as SDL reads them.
TEST(Startup, DriverThatShowsNothingOnlyWhenAskedFor)
{
    const char *saved = getenv("SDL_VIDEODRIVER");
    const std::string was = saved ? saved : "";
    const struct {
        const char *driver, *asked;  // asked: SDL_VIDEODRIVER, null for unset
        bool shows;
    } cases[] = {
        {"x11", nullptr, true},
        {"wayland", nullptr, true},
        {"offscreen", nullptr, false},
        {"dummy", nullptr, false},
        {"offscreen", "", false},
        {"offscreen", "x11", false},
        {"dummy", "dummyx", false},
        {"dummy", "dumm", false},
        {"offscreen", "offscreen", true},
        {"dummy", "dummy", true},
        {"offscreen", "x11,offscreen", true},
        {"dummy", "dummy,x11", true},
        {"offscreen", "OffScreen", true},
    };
    for (auto c : cases) {
        if (c.asked)
            setenv("SDL_VIDEODRIVER", c.asked, 1);
        else
            unsetenv("SDL_VIDEODRIVER");
        EXPECT_EQ(driver_shows_something(c.driver), c.shows)
            << c.driver << " with SDL_VIDEODRIVER " << (c.asked ? c.asked : "unset");
    }
    if (saved)
        setenv("SDL_VIDEODRIVER", was.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
