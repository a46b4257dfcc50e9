// The show as an install gives it to a user: staged under DESTDIR with the
// prefix /usr by the Install.Stage fixture, then started through the
// quellbrook command from other folders.

#include <gtest/gtest.h>

#include <SDL_image.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run_show.h"

namespace {

const std::string stage = QB_STAGE_DIR;
const std::string launcher = "/usr/games/quellbrook";
const std::string show = "/usr/lib/games/quellbrook/quellbrook";
const std::string paced = "/usr/lib/games/quellbrook/quellbrook-paced";
const std::string data = "/usr/share/games/quellbrook";
// The desktop entry and the software centres' listing share one name.
const std::string desktop_entry = "/usr/share/applications/" QB_APP_ID ".desktop";
const std::string metainfo = "/usr/share/metainfo/" QB_APP_ID ".metainfo.xml";

// Every entry under dir with its type, mode, size and modification time:
// any file written, made or removed under it changes this.
std::string tree(const std::string &dir)
{
    return output_of("cd '" + dir + "' && find . -printf '%p %y %m %s %T@\\n' | LC_ALL=C sort");
}

void remove_folder(const std::string &dir)
{
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

std::string real_path(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

// The install the launcher is run from. In a cross build this machine
// cannot exec the show's binary, as the launcher does, by itself: there it
// is a copy of the install whose show is a script that runs the binary
// under the emulator, as every other test runs the programs.
std::string copied_install()
{
    const std::string copy = make_temp_dir();
    EXPECT_EQ(system(("cp -a '" + stage + "/usr' '" + copy + "/'").c_str()), 0);
#ifdef QB_EMULATOR
    for (const std::string &program : {show, paced}) {
        EXPECT_EQ(rename((copy + program).c_str(), (copy + program + ".arm64").c_str()), 0);
        EXPECT_TRUE(write_file(copy + program, "#!/bin/sh\nexec " QB_EMULATOR " \"$0.arm64\" \"$@\"\n"));
        EXPECT_EQ(chmod((copy + program).c_str(), 0755), 0);
    }
#endif
    return copy;
}

std::string playable_install()
{
#ifndef QB_EMULATOR
    return stage;
#else
    return copied_install();
#endif
}

// Started from an empty folder elsewhere, the command plays the show from
// the installed files and writes nothing: not in the caller's folder, not
// in the install, not in the home folder. Paced by default, in step with
// the music, and with --unpaced the show itself, as fast as it composes:
// each run is ended by SIGTERM 3 s (unpaced 1 s) into its screens, as a
// viewer ends it. The installed programs are the build's, whose whole
// runs to the end are PacedWindow.WholeRunFollowsTheMusic's and
// Show.WholeRunOnTheRealAssets's.
TEST(Install, LauncherPlaysTheShowFromAnotherFolder)
{
    const std::string root = playable_install();
    const std::string installed = tree(root);
    ASSERT_NE(installed.find("./usr/share/games/quellbrook/badboy.mod f 644"), std::string::npos) << installed;
    unsetenv("SDL12COMPAT_SYNC_TO_VBLANK");
    for (const char *option : {"", "--unpaced"}) {
        SCOPED_TRACE(*option ? option : "paced");
        const std::string caller = make_temp_dir(), home = make_temp_dir();
        const std::string caller_before = tree(caller), home_before = tree(home);
        const show_run r = run_program(root + launcher, caller,
                                       {{"HOME", home},
                                        {"XDG_CONFIG_HOME", home + "/.config"},
                                        {"XDG_DATA_HOME", home + "/.local/share"},
                                        {"XDG_CACHE_HOME", home + "/.cache"}},
                                       option, *option ? 1000 : 3000, SIGTERM);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "fmod.\nbiisi.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_GT(r.presented, 0);
        EXPECT_LT(r.presented, 3334);
        EXPECT_EQ(tree(caller), caller_before);
        EXPECT_EQ(tree(home), home_before);
        remove_folder(caller);
        remove_folder(home);
    }
    EXPECT_EQ(tree(root), installed);
    if (root != stage)
        remove_folder(root);
}

struct launch_case {
    const char *what;
    std::string program;  // "@" is the copied install's root
    std::vector<std::pair<std::string, std::string>> env;
    std::string vsync;    // what the show sees in SDL12COMPAT_SYNC_TO_VBLANK
    std::string refusal;  // if not empty, the show is not started and stderr says this
    std::string args = "";                       // given to the command
    std::string started = "quellbrook-paced";    // which program it starts
    std::string passed = "";                     // what that program is given
};

// With a stand-in for the paced player that reports what it is, where it
// runs, what it was given and which show it was told to start for
// --unpaced: the command finds it, the show and their data however it is
// reached, hands the paced player every option as it was given, and asks
// for vsync only when the caller has not said otherwise.
TEST(Install, LauncherStartsTheShowInItsDataFolder)
{
    const std::string copy = make_temp_dir(), caller = make_temp_dir();
    ASSERT_EQ(system(("cp -a '" + stage + "/usr' '" + copy + "/'").c_str()), 0);
    for (const std::string &program : {show, paced}) {
        ASSERT_TRUE(write_file(copy + program, "#!/bin/sh\necho \"${0##*/}\"\npwd -P\n"
                                               "echo \"${SDL12COMPAT_SYNC_TO_VBLANK-unset}\"\necho \"$*\"\n"
                                               "cd -P \"${QB_UNPACED_SHOW%/*}\" && echo \"$(pwd -P)/${QB_UNPACED_SHOW##*/}\"\n"));
        ASSERT_EQ(chmod((copy + program).c_str(), 0755), 0);
    }
    ASSERT_EQ(symlink((copy + launcher).c_str(), (caller + "/qb").c_str()), 0);
    // Relative links, each read from its own folder, not the caller's.
    ASSERT_EQ(mkdir((copy + "/links").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../usr/games/quellbrook", (copy + "/links/rel").c_str()), 0);
    ASSERT_EQ(symlink("rel", (copy + "/links/chain").c_str()), 0);
    const char *path = getenv("PATH");

    const launch_case cases[] = {
        {"by its path", "@" + launcher, {}, "1", ""},
        {"through a symbolic link in another folder", caller + "/qb", {}, "1", ""},
        {"by name on PATH", "quellbrook", {{"PATH", copy + "/usr/games:" + (path ? path : "/usr/bin:/bin")}}, "1", ""},
        {"vsync turned off by the caller", "@" + launcher, {{"SDL12COMPAT_SYNC_TO_VBLANK", "0"}}, "0", ""},
        {"vsync set but empty", "@" + launcher, {{"SDL12COMPAT_SYNC_TO_VBLANK", ""}}, "", ""},
        // The shell's builtins find the folder; outside commands may be absent.
        {"by its path, with no command on PATH", "@" + launcher, {{"PATH", "/nonexistent"}}, "1", ""},
        {"through a symbolic link, with no command on PATH", caller + "/qb", {{"PATH", "/nonexistent"}}, "",
         "is a symbolic link; following it to the installed files\nneeds readlink, which is not on PATH"},
        {"through a chain of relative links in another folder", "@/links/chain", {}, "1", ""},
        {"by a relative path from its own folder", "./quellbrook", {}, "1", ""},
        {"with the paced player's options", "@" + launcher, {}, "1", "", "--window --scale 3 --loop",
         "quellbrook-paced", "--window --scale 3 --loop"},
        {"--scale=N", "@" + launcher, {}, "1", "", "--scale=4 --window", "quellbrook-paced", "--scale=4 --window"},
        {"--sharp", "@" + launcher, {}, "1", "", "--sharp --loop", "quellbrook-paced", "--sharp --loop"},
        {"--unpaced, for the player to read", "@" + launcher, {}, "1", "", "--unpaced", "quellbrook-paced", "--unpaced"},
        {"words kept whole", "@" + launcher, {}, "1", "", "--wind --fast", "quellbrook-paced", "--wind --fast"},
    };
    unsetenv("SDL12COMPAT_SYNC_TO_VBLANK");
    const std::string before = tree(caller);
    for (const launch_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string program = c.program;
        if (program[0] == '@')
            program = copy + program.substr(1);
        const bool relative = program[0] == '.';
        const show_run r = run_program(program, relative ? copy + "/usr/games" : caller, c.env, c.args);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, c.started + "\n" + real_path(copy + data) + "\n" + c.vsync + "\n" + c.passed + "\n" +
                                 real_path(copy + show) + "\n");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "") << "the show was started";
        }
        EXPECT_EQ(tree(caller), before);
    }
    remove_folder(copy);
    remove_folder(caller);
}

// What a command prints on stdout and stderr together, and its status.
std::string answer_of(const std::string &command)
{
    return output_of(command + " 2>&1; echo \"status $?\"");
}

struct option_case {
    std::string args;    // as the shell reads them
    std::string answer;  // stdout and stderr, then the status; "*" stands for any text
};

// got against a pattern in which each "*" stands for any text.
bool matches(const std::string &got, const std::string &pattern)
{
    const size_t star = pattern.find('*');
    if (star == std::string::npos)
        return got == pattern;
    if (got.compare(0, star, pattern, 0, star) != 0)
        return false;
    for (size_t at = star; at <= got.size(); at++)
        if (matches(got.substr(at), pattern.substr(star + 1)))
            return true;
    return false;
}

// The command's line read by the paced player, under the rule every program
// keeps, in the command's name: --help and --version answer without starting
// anything, a mistake is one line and the usage with status 2, beginnings
// of names stand for them, and --unpaced starts the show (a stand-in here)
// alone. A line without a mistake starts the player itself, which here
// stops at once at a sound driver that does not exist.
TEST(Install, LauncherAnswersHelpAndVersionAndRefusesArguments)
{
    const std::string copy = copied_install();
    ASSERT_TRUE(write_file(copy + show, "#!/bin/sh\necho \"${0##*/} started${QB_LAUNCHED_AS:+, speaking as $QB_LAUNCHED_AS}\"\n"));
    ASSERT_EQ(chmod((copy + show).c_str(), 0755), 0);
    const std::string usage = "usage: quellbrook [--window [--scale N] | --sharp] [--crop] [--loop]\n";
    const std::string played = "*quellbrook: the sound output did not open*status 1\n";
    const option_case cases[] = {
        {"--version", "quellbrook " QB_VERSION "\nstatus 0\n"},
        {"--vers", "quellbrook " QB_VERSION "\nstatus 0\n"},
        {"--help", usage + "*--sharp*--unpaced*--help       this text\n*status 0\n"},
        {"--version --help", usage + "*status 0\n"},
        {"--window --help", usage + "*status 0\n"},
        {"--fullscreen --help", usage + "*status 0\n"},
        {"--fullscreen", "quellbrook: --fullscreen: not an option this tool knows\n" + usage + "*status 2\n"},
        {"--window --fast", "quellbrook: --fast: not an option this tool knows\n" + usage + "*status 2\n"},
        {"--version extra", "quellbrook: extra: not an option this tool knows\n" + usage + "*status 2\n"},
        {"''", "quellbrook: : not an option this tool knows\n" + usage + "*status 2\n"},
        // The paced player's own options for a given window are not the command's.
        {"--root", "quellbrook: --root: not an option this tool knows\n" + usage + "*status 2\n"},
        {"--window --scale 9", "quellbrook: --scale 9: not a whole number from 1 to 8\n" + usage + "*status 2\n"},
        {"--window --scale=03", "quellbrook: --scale 03: not a whole number from 1 to 8\n" + usage + "*status 2\n"},
        {"--window --scale ' 3'", "quellbrook: --scale  3: not a whole number from 1 to 8\n" + usage + "*status 2\n"},
        {"--window --scale", "quellbrook: --scale: needs a value\n" + usage + "*status 2\n"},
        {"--unpaced --loop", "quellbrook: --unpaced runs the show itself, which takes no other option\n" + usage +
                             "*status 2\n"},
        {"--loop --unp", "quellbrook: --unpaced runs the show itself, which takes no other option\n" + usage +
                         "*status 2\n"},
        {"--window --scale 3", played},
        {"--crop --loop", played},
        {"--win --sc=2", played},
        {"", played},
        {"--unpaced", "quellbrook started\nstatus 0\n"},
        {"--unp", "quellbrook started\nstatus 0\n"},
    };
    for (const option_case &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string got = answer_of("SDL_AUDIODRIVER=nonexistent '" + copy + launcher + "' " + c.args);
        EXPECT_TRUE(matches(got, c.answer)) << got;
    }
    remove_folder(copy);
}

// Every option a command lists in its --help is described on the manual
// page, and the page's exit statuses cover every command it describes.
TEST(Install, ManualPageDescribesEveryOptionAndExitStatus)
{
    const std::string manual = output_of("gzip -dc '" + stage + "/usr/share/man/man6/quellbrook.6.gz'");
    std::vector<std::string> commands = {"'" + stage + launcher + "'", "'" QB_ASSETS_BIN "'"};
#ifdef QB_CAPTURE_BIN
    commands.push_back("'" QB_CAPTURE_BIN "'");
#endif
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        const std::string help = output_of(command + " --help");
        int options = 0;
        for (size_t at = help.find("  --"); at != std::string::npos; at = help.find("  --", at + 1)) {
            const size_t end = help.find_first_of(" \n", at + 2);
            const std::string name = help.substr(at + 4, end - at - 4);
            EXPECT_NE(manual.find("\\-\\-" + name), std::string::npos) << "--" << name << " in:\n" << help;
            options++;
        }
        EXPECT_GE(options, 2) << "no options found in:\n" << help;
    }
    const size_t status = manual.find(".SH EXIT STATUS\n");
    ASSERT_NE(status, std::string::npos);
    for (const char *name : {"quellbrook", "quellbrook-assets", "quellbrook-capture"})
        EXPECT_NE(manual.find(std::string(".SS ") + name + "\n", status), std::string::npos) << name;
}

// The build makes the show's files again when one is missing, not only
// when the generator changes, so that an install never lacks one. This
// removes a file from the build's own folder and builds it back, the same
// bytes as before.
TEST(Install, BuildMakesAgainAMissingShowFile)
{
    for (const char *name : {"pic3.png", "badboy.mod"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string(QB_BUILD_DIR "/show/") + name;
        const std::string before = read_file(file);
        ASSERT_FALSE(before.empty());
        ASSERT_EQ(remove(file.c_str()), 0);
        const std::string built = answer_of("'" QB_CMAKE "' --build '" QB_BUILD_DIR "' --target quellbrook-data");
        EXPECT_NE(built.find("status 0\n"), std::string::npos) << built;
        EXPECT_TRUE(read_file(file) == before) << "not made again, or made differently";
    }
}

struct installed_file {
    std::string path;
    char type;  // f file, l symbolic link
    int mode;
};

// Debian's layout for games: commands in /usr/games, the show's own binary
// in /usr/lib/games, its data in /usr/share/games. The texts that name
// installed paths name those of the prefix installed to, not of the one
// the build was configured for.
TEST(Install, FilesWhereTheLayoutPutsThem)
{
    std::vector<installed_file> files = {
        {launcher, 'f', 0755},
        {show, 'f', 0755},
        {paced, 'f', 0755},
        {"/usr/games/quellbrook-assets", 'f', 0755},
        {desktop_entry, 'f', 0644},
        {metainfo, 'f', 0644},
        {"/usr/share/icons/hicolor/48x48/apps/quellbrook.png", 'f', 0644},
        {"/usr/share/icons/hicolor/128x128/apps/quellbrook.png", 'f', 0644},
        {"/usr/share/man/man6/quellbrook.6.gz", 'f', 0644},
        {"/usr/share/man/man6/quellbrook-assets.6.gz", 'l', 0},
        {"/usr/share/doc/quellbrook/copyright", 'f', 0644},
        {"/usr/share/doc/quellbrook/changelog.gz", 'f', 0644},
        {data + "/badboy.mod", 'f', 0644},
    };
    for (const char *image : {"heightmap", "texture", "texture2", "texture3", "texture4", "texture5", "tunnel_u",
                              "text", "text2", "text3", "text4", "text5", "text6", "text7", "text8", "text9",
                              "pic1", "pic2", "pic3", "pic4", "pic5", "pic6", "logo"})
        files.push_back({data + "/" + image + ".png", 'f', 0644});
    for (const installed_file &f : files) {
        SCOPED_TRACE(f.path);
        struct stat st;
        ASSERT_EQ(lstat((stage + f.path).c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode) ? 'l' : S_ISREG(st.st_mode) ? 'f' : '?', f.type);
        if (f.type == 'f') {
            EXPECT_EQ(st.st_mode & 07777, (mode_t)f.mode);
        }
    }
    // The same images the generator makes; the show's module among them.
    EXPECT_EQ(output_of("ls '" + stage + data + "' | wc -l"), "24\n");

    const std::string manual = output_of("gzip -dc '" + stage + "/usr/share/man/man6/quellbrook.6.gz'");
    for (const std::string &p : {launcher, show, data + "/badboy.mod"})
        EXPECT_NE(manual.find(".I " + p + "\n"), std::string::npos) << p;
    EXPECT_NE(manual.find("SDL12COMPAT_SYNC_TO_VBLANK"), std::string::npos);
    EXPECT_EQ(manual.find("/usr/local"), std::string::npos);
    const std::string entry = read_file(stage + desktop_entry);
    EXPECT_NE(entry.find("\nExec=" + launcher + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=quellbrook\n"), std::string::npos) << entry;
    // A square PNG of its folder's size, 8-bit RGBA (colour type 6).
    for (int size : {48, 128}) {
        const std::string side = std::to_string(size);
        const std::string icon = read_file(stage + "/usr/share/icons/hicolor/" + side + "x" + side + "/apps/quellbrook.png");
        ASSERT_GE(icon.size(), 26u) << side;
        EXPECT_EQ(icon.substr(12, 4), "IHDR");
        EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\0", 3) + (char)size + std::string("\0\0\0", 3) + (char)size);
        EXPECT_EQ(icon[24], 8);
        EXPECT_EQ(icon[25], 6);
    }
}

// Software centres find the show by its listing: the listing's id names the
// desktop entry installed beside it, and its newest release is this build's
// version. (The package test runs appstreamcli on it.)
TEST(Install, ListingNamesTheDesktopEntryAndThisVersion)
{
    const std::string listing = read_file(stage + metainfo);
    EXPECT_NE(listing.find("<id>" QB_APP_ID "</id>"), std::string::npos) << listing;
    EXPECT_NE(listing.find("<launchable type=\"desktop-id\">" QB_APP_ID ".desktop</launchable>"), std::string::npos)
        << listing;
    const size_t release = listing.find("<release ");
    ASSERT_NE(release, std::string::npos) << listing;
    const std::string newest = "<release version=\"" QB_VERSION "\" date=\"";
    EXPECT_EQ(listing.compare(release, newest.size(), newest), 0) << listing.substr(release, 60);
    EXPECT_NE(listing.find("<image>https://"), std::string::npos) << listing;
}

// Runs argv[0] with these arguments and env over this process's own
// environment, without a shell; its exit status, or -1.
int run_argv(const std::vector<std::string> &args, const std::vector<std::pair<std::string, std::string>> &env = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(NULL);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The desktop entry starts the launcher whatever its path holds: GLib reads
// Exec= by the Desktop Entry rules, which refuse a space unquoted and give
// quotes, $ and ` meanings of their own. Installed under such a prefix,
// with a launcher of its own there that only says where it was started.
// Only the texts are installed (the build's script for them), so that the
// show's files, which other cases remove and make again, are not needed.
// (A % is written %% as the rules say, but GLib looks for the program
// before it reads that, so no entry that GLib starts can hold one.)
TEST(Install, DesktopEntryStartsTheLauncherUnderAnyPrefix)
{
    const std::string top = make_temp_dir();
    const std::string prefix = top + "/Quell brook's \"show\" $HOME `id` (\xc3\xa4) #1 &~*?<|>";
    ASSERT_EQ(run_argv({QB_CMAKE, "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P", QB_BUILD_DIR "/dist/install_texts.cmake"},
                       {{"DESTDIR", ""}}),
              0);
    const std::string installed = prefix + "/games/quellbrook", started = top + "/started";
    ASSERT_EQ(mkdir((prefix + "/games").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(installed, "#!/bin/sh\nprintf '%s\\n' \"$0\" >\"$QB_STARTED\"\n"));
    ASSERT_EQ(chmod(installed.c_str(), 0755), 0);
    const std::string entry = prefix + "/share/applications/" QB_APP_ID ".desktop";
    EXPECT_EQ(run_argv({"gio", "launch", entry}, {{"QB_STARTED", started}}), 0) << read_file(entry);
    // gio returns once the launcher is started, not when it has written.
    for (int ms = 0; ms < 30000 && read_file(started).empty(); ms += 10)
        usleep(10000);
    EXPECT_EQ(read_file(started), installed + "\n") << read_file(entry);
    remove_folder(top);
}

// The icon is the logo's first letter, whole and alone: opaque in its
// middle, with a clear margin all round, and as tall as the square allows.
// A crop that caught the next letter, or the whole word squeezed in, would
// leave it short, touching an edge or nearly empty.
TEST(Install, IconIsTheLogosFirstLetter)
{
    for (int size : {48, 128}) {
        const std::string side = std::to_string(size);
        SCOPED_TRACE(side);
        SDL_Surface *icon = IMG_Load((stage + "/usr/share/icons/hicolor/" + side + "x" + side + "/apps/quellbrook.png").c_str());
        ASSERT_TRUE(icon);
        ASSERT_EQ(SDL_LockSurface(icon), 0);
        int opaque = 0, left = size, right = -1, top = size, bottom = -1;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const Uint8 *p = (const Uint8 *)icon->pixels + y * icon->pitch + x * icon->format->BytesPerPixel;
                Uint32 raw = 0;
                memcpy(&raw, p, icon->format->BytesPerPixel);
                Uint8 r, g, b, a;
                SDL_GetRGBA(raw, icon->format, &r, &g, &b, &a);
                if (a == 255) {
                    opaque++;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        SDL_UnlockSurface(icon);
        SDL_FreeSurface(icon);
        EXPECT_GT(opaque, size * size / 5);
        EXPECT_LT(opaque, size * size * 4 / 5);
        EXPECT_GT(left, 0);
        EXPECT_GT(top, 0);
        EXPECT_LT(right, size - 1);
        EXPECT_LT(bottom, size - 1);
        EXPECT_GT(bottom - top + 1, size * 3 / 4) << "the letter fills the square's height";
        EXPECT_GT(right - left + 1, size / 3) << "one letter, not a sliver";
        EXPECT_LT(right - left + 1, size) << "one letter, not the word";
    }
}

}  // namespace
