// The real show binary, run headless in a folder of assets made here.

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "fixtures.h"
#include "png_write.h"
#include "run_show.h"

namespace {

std::string fixture_folder()
{
    const std::string dir = make_temp_dir();
    if (!write_fixture_assets(dir))
        ADD_FAILURE() << "cannot write the fixture assets into " << dir;
    return dir;
}

void remove_folder(const std::string &dir)
{
    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0)
        ADD_FAILURE() << command;
}

struct status_case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> env;
    bool remove_module;
    std::string out;
    int status;
    long presented;
};

TEST(Show, StatusLinesExitStatusesAndFrames)
{
    const status_case cases[] = {
        {"no sound output", {{"SDL_AUDIODRIVER", "no-such-driver"}}, false, "fmod ei m\xe4ne.\n", 1, 0},
        {"module missing", {}, true, "fmod.\nbiisi ei m\xe4ne.\n", 1, 0},
        // Every frame from 0 to 109989 is presented, the one at 110022 not.
        {"normal run", {}, false, "fmod.\nbiisi.\n", 0, 3334},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = fixture_folder();
        if (c.remove_module)
            remove((dir + "/badboy.mod").c_str());
        const show_run r = run_show(dir, c.env);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.presented, c.presented);
        EXPECT_EQ(r.err, "");
        remove_folder(dir);
    }
}

enum damage { missing, not_an_image, narrower, shorter };

struct asset_case {
    const char *file;
    damage how;
    int w, h, channels;  // the image's smallest size, and its kind of PNG
    const char *message;
};

// Every kind of bad image stops the show during start-up with a message
// that names the file and says what is wrong; nothing is drawn.
TEST(Show, BadImagesEndStartUp)
{
    const asset_case cases[] = {
        {"heightmap.png", missing, 0, 0, 0, "heightmap.png: missing"},
        {"texture.png", not_an_image, 0, 0, 0, "texture.png: not a readable image"},
        {"texture5.png", narrower, 256, 256, 4, "texture5.png: 255x256 pixels, needs at least 256x256"},
        {"heightmap.png", shorter, 256, 256, 1, "heightmap.png: 256x255 pixels, needs at least 256x256"},
        {"tunnel_u.png", narrower, 512, 384, 1, "tunnel_u.png: 511x384 pixels, needs at least 512x384"},
        {"tunnel_u.png", missing, 0, 0, 0, "tunnel_u.png: missing"},
        {"text.png", shorter, 512, 384, 3, "text.png: 512x383 pixels, needs at least 512x384"},
        {"text9.png", not_an_image, 0, 0, 0, "text9.png: not a readable image"},
        {"pic1.png", missing, 0, 0, 0, "pic1.png: missing"},
        {"pic6.png", not_an_image, 0, 0, 0, "pic6.png: not a readable image"},
        {"logo.png", missing, 0, 0, 0, "logo.png: missing"},
    };
    for (const asset_case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.how));
        const std::string dir = fixture_folder();
        const std::string path = dir + "/" + c.file;
        remove(path.c_str());
        if (c.how == not_an_image) {
            FILE *f = fopen(path.c_str(), "wb");
            fputs("this is not a picture\n", f);
            fclose(f);
        } else if (c.how != missing) {
            const int w = c.w - (c.how == narrower), h = c.h - (c.how == shorter);
            std::vector<uint8_t> pixels((size_t)w * h * c.channels, 255);
            ASSERT_TRUE(write_png(path.c_str(), w, h, c.channels, pixels.data(), (size_t)w * c.channels));
        }
        const show_run r = run_show(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "fmod.\nbiisi.\n");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.presented, 0);
        remove_folder(dir);
    }
}

TEST(Show, EveryBadImageIsReported)
{
    const std::string dir = fixture_folder();
    remove((dir + "/texture3.png").c_str());
    remove((dir + "/logo.png").c_str());
    remove((dir + "/text4.png").c_str());
    mkdir((dir + "/text4.png").c_str(), 0700);
    const show_run r = run_show(dir);
    EXPECT_EQ(r.status, 1);
    for (const char *m : {"texture3.png: missing", "text4.png: is a directory", "logo.png: missing"})
        EXPECT_NE(r.err.find(m), std::string::npos) << m << " in:\n" << r.err;
    EXPECT_EQ(r.presented, 0);
    remove_folder(dir);
}

}  // namespace
