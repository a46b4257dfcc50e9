// quellbrook-pack, run as a program on asset folders the test writes: every
// image's record holds the surface as the show's loader leaves it (layout,
// palette, the pictures' alpha, raw bytes), the module comes as it is, and
// a folder the page could not show, or whose module the show would refuse
// or warn of, is refused in the show's words with nothing written.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "module_file.h"
#include "run_show.h"
#include "surface_record.h"

namespace {

// The status is the program's exit code, or -1 when the shell did not exit normally, so a test
// that expects 0 or 1 fails on it.
struct pack_run {
    int status;
    std::string err;
};

// Runs the packer through the shell and waits for it. Both paths stand in single quotes, so
// neither may contain one. The messages go to a file beside the output, which is read back and
// then removed, so the output's folder must exist beforehand.
pack_run pack(const std::string &dir, const std::string &out)
{
    const std::string err_file = out + ".stderr";
    const std::string command = std::string(QB_PACK_BIN) + " '" + dir + "' '" + out + "' 2>'" + err_file + "'";
    const int status = system(command.c_str());
    pack_run r = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err_file)};
    remove(err_file.c_str());
    return r;
}

// Reads four bytes at an offset, lowest first: 18 00 00 00 in hex gives 24. The casts to uint8_t
// keep a char of 0x80 or more from being sign-extended over the higher bytes. The caller must make
// sure that four bytes are there.
uint32_t u32(const std::string &b, size_t at)
{
    return (uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
           (uint32_t)(uint8_t)b[at + 3] << 24;
}

TEST(WebPack, EveryRecordIsTheSurfaceAsLoaded)
{
    const std::string dir = make_temp_dir(), out_dir = make_temp_dir(), out = out_dir + "/show.pack";
    // A failed ASSERT returns from the test at once; the destructor removes both folders on that
    // way out too.
    struct remover {
        std::string a, b;
        ~remover()
        {
            std::filesystem::remove_all(a);
            std::filesystem::remove_all(b);
        }
    } removed_at_the_end{dir, out_dir};
    ASSERT_TRUE(write_fixture_assets(dir));
    const pack_run r = pack(dir, out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(out);
    // The explicit length keeps the closing zero byte of the mark, which a string built from the
    // literal alone would drop.
    ASSERT_EQ(bytes.compare(0, 8, std::string("QBPACK1\0", 8)), 0);
    const uint32_t count = u32(bytes, 8);
    ASSERT_EQ(count, 24u);
    // The entries start after the 8-byte mark and the 4-byte count.
    size_t at = 12;
    for (uint32_t i = 0; i < count; i++) {
        // An entry is a name length, the name, a data size and the data. For "badboy.mod", 10
        // bytes long, the size stands 14 bytes after the entry's start and the data 18.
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
            // Set on the reference before the comparison, because the record must carry this alpha
            // and flag for pictures, while other images keep what loading gave them.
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
        // The record's palette takes four bytes a colour; an image without a palette must have an
        // empty one.
        EXPECT_EQ(rec.palette.size() / 4, f->palette ? (size_t)f->palette->ncolors : 0) << name;
        // Whole rows are compared by pitch, so any padding at a row's end must match as well.
        EXPECT_EQ(memcmp(rec.pixels.data(), s->pixels, (size_t)s->pitch * s->h), 0) << name;
        if (picture) {
            EXPECT_EQ(rec.alpha, 128u) << name << ": the picture's alpha as the show sets it";
        }
        SDL_FreeSurface(s);
    }
    // The entries must fill the pack exactly, with nothing after the last one.
    EXPECT_EQ(at, bytes.size());
}

// The ways the module goes wrong that the show refuses or warns of. The
// fixture's module is 2172 bytes: its 1084-byte header, one pattern of
// 1024 bytes, one sample of 64.
enum module_damage { module_intact, module_fifo, module_zero, module_random, module_over_limit,
                     module_cut_in_samples, module_cut_in_patterns };

bool damage_module(const std::string &path, module_damage how)
{
    const std::string intact = tiny_module();
    // The name has to be free first, since mkfifo and symlink fail on an existing path.
    if (how != module_intact && remove(path.c_str()) != 0)
        return false;
    switch (how) {
    case module_intact:
        return true;
    case module_fifo:
        // Opening a FIFO to read normally waits for a writer, and none comes here: a packer that
        // did so would hang the test.
        return mkfifo(path.c_str(), 0644) == 0;
    case module_zero:
        return symlink("/dev/zero", path.c_str()) == 0;
    case module_random: {
        std::string bytes(50000, '\0');
        // A fixed seed gives the same bytes on every run; the unsigned product wraps, and the top
        // byte of each state is kept.
        uint32_t seed = 99;
        for (char &c : bytes)
            c = char((seed = seed * 1103515245u + 12345u) >> 24);
        return write_file(path, bytes);
    }
    case module_over_limit:
        // A whole module padded past the limit, sparse: only its size is wrong.
        return write_file(path, intact) && truncate(path.c_str(), off_t(max_module_file_bytes) + 1) == 0;
    case module_cut_in_samples:
        // Leaves 2132 bytes: header and pattern whole, and 24 of the sample's 64 bytes.
        return write_file(path, intact.substr(0, intact.size() - 40));
    case module_cut_in_patterns:
        // Leaves 416 of the pattern's 1024 bytes and no sample; 2172 - 1500 gives the 672 missing
        // bytes that the message must name.
        return write_file(path, intact.substr(0, 1500));
    }
    return false;
}

TEST(WebPack, RefusesWhatThePageCannotShow)
{
    struct refusal {
        const char *name;
        const char *remove, *replace_with_text;
        const char *said;
        module_damage module = module_intact;
    };
    const refusal cases[] = {
        {"an image missing", "pic3.png", nullptr, "pic3.png"},
        {"the module missing", "badboy.mod", nullptr, "quellbrook-pack: badboy.mod: missing from "},
        {"an image that is no image", nullptr, "logo.png", "logo.png"},
        {"the module a FIFO", nullptr, nullptr, "quellbrook-pack: badboy.mod: is not a regular file\n", module_fifo},
        {"the module a link to /dev/zero", nullptr, nullptr, "quellbrook-pack: badboy.mod: is not a regular file\n",
         module_zero},
        {"the module random bytes", nullptr, nullptr, "quellbrook-pack: badboy.mod: is not a module the show can play\n",
         module_random},
        {"the module over the size limit", nullptr, nullptr,
         "quellbrook-pack: badboy.mod: is over the size limit of a module, 64 MiB", module_over_limit},
        {"the module cut in its sample data", nullptr, nullptr,
         "quellbrook-pack: badboy.mod: 40 bytes shorter than its header says (sample data missing); "
         "the page takes only a whole module; nothing was written\n",
         module_cut_in_samples},
        {"the module cut in its pattern data", nullptr, nullptr,
         "quellbrook-pack: badboy.mod: 672 bytes shorter than its header says (pattern and sample data missing)",
         module_cut_in_patterns},
    };
    for (const refusal &c : cases) {
        const std::string dir = make_temp_dir(), out_dir = make_temp_dir(), out = out_dir + "/show.pack";
        ASSERT_TRUE(write_fixture_assets(dir));
        // Each case starts from a complete set of assets, so its one change is the only reason for
        // the refusal.
        if (c.remove) {
            ASSERT_EQ(remove((dir + "/" + c.remove).c_str()), 0);
        }
        if (c.replace_with_text) {
            ASSERT_TRUE(write_file(dir + "/" + c.replace_with_text, "not a picture\n"));
        }
        // For an intact module this returns before touching the file, so the case that has just
        // removed the module still finds it missing.
        ASSERT_TRUE(damage_module(dir + "/badboy.mod", c.module)) << c.name;
        const pack_run r = pack(dir, out);
        // Exactly 1 is wanted: a crash or a command that the shell cannot find gives another
        // status.
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.name << ": nothing is written";
        EXPECT_NE(access((out + ".part").c_str(), F_OK), 0) << c.name;
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(out_dir);
    }
}

}  // namespace
