// quellbrook-assets DIR: writes everything the show reads from its working
// directory (the module and twenty-three images) into DIR, creating it if
// needed. --help and --version say what it is; any other word starting
// with '-' is refused rather than taken for a folder (./-x or -- -x names
// a folder so called). Each file appears whole or not at all: it is
// written under a fresh temporary name of mkstemp's (a name known in
// advance could be a link planted to have another file overwritten),
// synced, and renamed.
// Exit status 0 when every file is written, 1 with a message on stderr
// otherwise, 2 for a usage mistake.

#include <errno.h>
#include <algorithm>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.h"
#include "images.h"
#include "module.h"
#include "png_write.h"

namespace {

const char font_path[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// One seed per random-looking image, so each can be changed on its own.
constexpr uint32_t heightmap_seed = 0x51e11b00;
constexpr uint32_t texture_seed = 0x7e470000;
constexpr uint32_t picture_seed = 0x91c70000;

bool fail(const std::string &what)
{
    fprintf(stderr, "quellbrook-assets: %s\n", what.c_str());
    return false;
}

// The show's files as generator/show_files.txt lists them: the build makes
// and installs those names, so the generator writes each of them once and
// nothing else.
const std::string show_files = " " QB_SHOW_FILES " ";
int files_written = 0;

bool on_the_list(const char *name)
{
    return show_files.find(" " + std::string(name) + " ") != std::string::npos ||
           fail(std::string(name) + " is not on the show's list of files, generator/show_files.txt");
}

bool all_of_the_list()
{
    const int listed = int(std::count(show_files.begin(), show_files.end(), ' ')) - 1;
    return files_written == listed || fail("wrote " + std::to_string(files_written) + " files, not the " +
                                           std::to_string(listed) + " of generator/show_files.txt");
}

// mkdir -p: each missing level in turn.
bool make_dirs(const std::string &dir)
{
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at < dir.size() && dir[at] != '/')
            continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return fail("cannot create the directory " + part + ": " + strerror(errno));
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return fail("cannot use " + dir + ": " + strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return fail("cannot use " + dir + ": it exists and is not a directory");
    return true;
}

bool publish(const std::string &tmp, const std::string &dir, const char *name)
{
    const std::string path = dir + "/" + name;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        remove(tmp.c_str());
        return fail("cannot write " + path + ": " + strerror(e));
    }
    return true;
}

bool save(const std::string &dir, const char *name, const image &img)
{
    if (!on_the_list(name))
        return false;
    if (img.pixels.empty())
        return fail(std::string("cannot make ") + name);
    std::string tmp = dir + "/." + name + ".XXXXXX";
    const int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return fail("cannot write " + dir + "/" + name + ": " + strerror(errno));
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        const int e = errno;
        close(fd);
        unlink(tmp.c_str());
        return fail("cannot write " + dir + "/" + name + ": " + strerror(e));
    }
    errno = 0;
    // Readable by all, as a file made by fopen would be under the usual umask.
    bool ok = fchmod(fd, 0644) == 0 &&
              write_png_stream(f, img.w, img.h, img.channels, img.pixels.data(), (size_t)img.w * img.channels) &&
              fsync(fd) == 0;
    const int e = errno;
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        unlink(tmp.c_str());
        return fail("cannot write " + dir + "/" + name + (e ? std::string(": ") + strerror(e) : ""));
    }
    files_written++;
    return publish(tmp, dir, name);
}

// The renames are in the directory: synced too, so that they last.
bool sync_dir(const std::string &dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    const int e = errno;
    if (fd >= 0)
        close(fd);
    return ok || fail("cannot sync the directory " + dir + ": " + strerror(e));
}

// The module writer places its file under a temporary name itself.
bool save_module(const std::string &dir, const char *name)
{
    if (!on_the_list(name))
        return false;
    const std::string path = dir + "/" + name;
    errno = 0;
    if (!write_module(path.c_str())) {
        const int e = errno;
        return fail("cannot write " + path + (e ? std::string(": ") + strerror(e) : ""));
    }
    files_written++;
    return true;
}

bool generate(const std::string &dir)
{
    if (!make_dirs(dir) || !save_module(dir, "badboy.mod"))
        return false;

    const image heights = make_heightmap(heightmap_seed);
    if (!save(dir, "heightmap.png", heights))
        return false;
    static const char *const texture_names[mood_count] = {
        "texture.png", "texture2.png", "texture3.png", "texture4.png", "texture5.png"};
    for (int m = 0; m < mood_count; m++)
        if (!save(dir, texture_names[m], make_texture(heights, (texture_mood)m, texture_seed + (uint32_t)m)))
            return false;
    if (!save(dir, "tunnel_u.png", make_tunnel_u()))
        return false;
    for (int i = 0; i < text_count; i++) {
        const std::string name = i == 0 ? "text.png" : "text" + std::to_string(i + 1) + ".png";
        if (!save(dir, name.c_str(), make_text(i, font_path)))
            return false;
    }
    for (int i = 0; i < picture_count; i++) {
        const std::string name = "pic" + std::to_string(i + 1) + ".png";
        if (!save(dir, name.c_str(), make_picture(i, picture_seed + (uint32_t)i)))
            return false;
    }
    return save(dir, "logo.png", make_logo(font_path)) && sync_dir(dir) && all_of_the_list();
}

void usage(FILE *to)
{
    fputs("usage: quellbrook-assets [--] DIR\n"
          "  Writes the show's module and twenty-three images into DIR, creating it if needed.\n"
          "  --help       this text\n"
          "  --version    the version of Quellbrook it belongs to\n",
          to);
}

}  // namespace

int main(int argc, char **argv)
{
    // A mistyped option must not become a folder of 24 files: any word that
    // starts with '-' is refused, status 2, as every program's usage
    // mistakes are (cli.h); a failure to write is 1.
    const cli_program me = {"quellbrook-assets", QB_VERSION, usage, "folder"};
    std::vector<std::string> operands;
    const int parsed = cli_parse(argc, argv, me, {}, operands, [](int, const std::string &) { return std::string(); });
    if (parsed >= 0)
        return parsed;
    if (operands.size() != 1 || operands[0].empty())
        return cli_mistake(me, operands.empty() ? "needs DIR" : "takes one DIR");
    std::string dir = operands[0];
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return generate(dir) ? 0 : 1;
}
