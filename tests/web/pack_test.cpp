// quellbrook-pack, run as a program on asset folders the test writes: every
// image's record holds the surface as the show's loader leaves it (layout,
// palette, the pictures' alpha, raw bytes), the module comes as it is, and
// a folder the page could not show is refused with nothing written.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "run_show.h"
#include "surface_record.h"

namespace {

struct pack_run {
    int status;
    std::string err;
};

pack_run pack(const std::string &dir, const std::string &out)
{
    const std::string err_file = out + ".stderr";
    const std::string command = std::string(QB_PACK_BIN) + " '" + dir + "' '" + out + "' 2>'" + err_file + "'";
    const int status = system(command.c_str());
    pack_run r = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err_file)};
    remove(err_file.c_str());
    return r;
}

uint32_t u32(const std::string &b, size_t at)
{
    return (uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
           (uint32_t)(uint8_t)b[at + 3] << 24;
}

TEST(WebPack, EveryRecordIsTheSurfaceAsLoaded)
{
    const std::string dir = make_temp_dir(), out = make_temp_dir() + "/show.pack";
    ASSERT_TRUE(write_fixture_assets(dir));
    const pack_run r = pack(dir, out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(out);
    ASSERT_EQ(bytes.compare(0, 8, std::string("QBPACK1\0", 8)), 0);
    const uint32_t count = u32(bytes, 8);
    ASSERT_EQ(count, 24u);
    size_t at = 12;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t name_length = u32(bytes, at);
        const std::string name = bytes.substr(at + 4, name_length);
        at += 4 + name_length;
        const uint32_t size = u32(bytes, at);
        const std::string data = bytes.substr(at + 4, size);
        at += 4 + size;
        if (name == "badboy.mod") {
            EXPECT_EQ(data, read_file(dir + "/badboy.mod"));
            continue;
        }
        surface_record rec;
        ASSERT_TRUE(read_record((const uint8_t *)data.data(), data.size(), rec)) << name;
        SDL_Surface *s = IMG_Load((dir + "/" + name).c_str());
        ASSERT_NE(s, nullptr) << name;
        const bool picture = name.compare(0, 3, "pic") == 0;
        if (picture) {
            SDL_SetAlpha(s, SDL_SRCALPHA | SDL_RLEACCEL, 128);
        }
        const SDL_PixelFormat *f = s->format;
        EXPECT_EQ(rec.w, (uint32_t)s->w) << name;
        EXPECT_EQ(rec.h, (uint32_t)s->h) << name;
        EXPECT_EQ(rec.pitch, (uint32_t)s->pitch) << name;
        EXPECT_EQ(rec.bytes, (uint32_t)f->BytesPerPixel) << name;
        EXPECT_EQ(rec.mask[0], f->Rmask) << name;
        EXPECT_EQ(rec.mask[3], f->Amask) << name;
        EXPECT_EQ(rec.alpha, (uint32_t)f->alpha) << name;
        EXPECT_EQ((rec.flags & SDL_SRCALPHA) != 0, (s->flags & SDL_SRCALPHA) != 0) << name;
        EXPECT_EQ(rec.palette.size() / 4, f->palette ? (size_t)f->palette->ncolors : 0) << name;
        EXPECT_EQ(memcmp(rec.pixels.data(), s->pixels, (size_t)s->pitch * s->h), 0) << name;
        if (picture) {
            EXPECT_EQ(rec.alpha, 128u) << name << ": the picture's alpha as the show sets it";
        }
        SDL_FreeSurface(s);
    }
    EXPECT_EQ(at, bytes.size());
}

TEST(WebPack, RefusesWhatThePageCannotShow)
{
    struct refusal {
        const char *name;
        const char *remove, *replace_with_text;
        const char *said;
    };
    const refusal cases[] = {
        {"an image missing", "pic3.png", nullptr, "pic3.png"},
        {"the module missing", "badboy.mod", nullptr, "badboy.mod"},
        {"an image that is no image", nullptr, "logo.png", "logo.png"},
    };
    for (const refusal &c : cases) {
        const std::string dir = make_temp_dir(), out = make_temp_dir() + "/show.pack";
        ASSERT_TRUE(write_fixture_assets(dir));
        if (c.remove) {
            ASSERT_EQ(remove((dir + "/" + c.remove).c_str()), 0);
        }
        if (c.replace_with_text) {
            ASSERT_TRUE(write_file(dir + "/" + c.replace_with_text, "not a picture\n"));
        }
        const pack_run r = pack(dir, out);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.name << ": nothing is written";
        EXPECT_NE(access((out + ".part").c_str(), F_OK), 0) << c.name;
    }
}

}  // namespace
