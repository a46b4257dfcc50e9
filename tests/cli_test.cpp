// Every program's command line under the one rule (cli/cli.h): the asset
// generator, the capture, the paced player and the installed quellbrook
// command (a staged install's), run as a user runs them, in
// an empty folder that each must leave empty: --help and
// --version answer on stdout with status 0, wherever they stand and by
// any unambiguous beginning of their names; a usage mistake is one line
// naming it, then the usage, on stderr, status 2, and nothing written.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "run_show.h"  // read_file

namespace {

// One program under test. The name is what ties everything together: it selects the program's
// cases, must follow "usage: " in the help text, stands before the version number, and replaces
// NAME in an expected mistake line.
struct program {
    const char *name;
    std::string path;
    // nullptr means that the refusal ends after "not an option this tool knows", with no advice on
    // writing a dashed word as an operand.
    const char *operand;  // the word its refusal of a dashed word names
};

// The list is built on the first call and shared afterwards. The capture and the installed command
// are in it only when their macros are defined; without them, their own cases in the table match
// no program and are passed over.
const std::vector<program> &programs()
{
    static const std::vector<program> all = {
        {"quellbrook-assets", QB_ASSETS_BIN, "folder"},
#ifdef QB_CAPTURE_BIN
        {"quellbrook-capture", QB_CAPTURE_BIN, "file name"},
#endif
        {"quellbrook-paced", QB_PACED_BIN, nullptr},
#ifdef QB_LAUNCHER_BIN
        // The installed command, whose line the paced player reads.
        {"quellbrook", QB_LAUNCHER_BIN, nullptr},
#endif
    };
    return all;
}

// One row of the table: the words given, and the whole of what must come back. Both streams are
// compared in full, so an extra line on either one fails the case.
struct cli_case {
    const char *program;        // nullptr: every program
    // The words after the program's name. They reach it without a shell, so " 3" arrives as one
    // word with its leading blank.
    std::vector<std::string> args;
    int status;
    std::string out;            // all of stdout: "usage" for the usage text, "version" for NAME VERSION
    std::string first_line;     // stderr's first line, "" when stderr must be empty; NAME is the
                                // program's, and "UNKNOWN word" its refusal of that word
};

// These spellings must equal the names in programs(), since a case is matched by comparing the
// text; a name that matches none would drop its cases without a failure.
const char *const assets = "quellbrook-assets", *const capture = "quellbrook-capture", *const paced = "quellbrook-paced",
                 *const launcher = "quellbrook";

// Ranges are tried at and just past their ends: with frames numbered 0 to 3333 there are 3334, so
// --frames 3335 and --from 3334 are refused. Values good alone can still clash: --from 3000 with
// --frames 400 would end at frame 3000 + 400 - 1 = 3399. A beginning shared by two options is
// refused too, as --win is by --window and --window-id. A row with nullptr must hold for every
// program in programs(), so a new program has to satisfy all of those.
const cli_case cases[] = {
    // Answers, wherever they stand, beside a mistake too for --help.
    {nullptr, {"--help"}, 0, "usage", ""},
    {nullptr, {"--he"}, 0, "usage", ""},
    {nullptr, {"somewhere", "--help"}, 0, "usage", ""},
    {nullptr, {"--help", "--bogus"}, 0, "usage", ""},
    {nullptr, {"--bogus", "--help"}, 0, "usage", ""},
    {nullptr, {"--version"}, 0, "version", ""},
    {nullptr, {"--vers"}, 0, "version", ""},
    // Mistakes.
    {nullptr, {"--bogus"}, 2, "", "UNKNOWN --bogus"},
    {nullptr, {"-o", "somewhere"}, 2, "", "UNKNOWN -o"},
    {nullptr, {"somewhere", "--verbose"}, 2, "", "UNKNOWN --verbose"},
    {nullptr, {"--version", "--bogus"}, 2, "", "UNKNOWN --bogus"},
    {nullptr, {"--help=yes"}, 2, "", "NAME: --help: takes no value"},
    {assets, {}, 2, "", "NAME: needs DIR"},
    {assets, {"a", "b"}, 2, "", "NAME: takes one DIR"},
    {capture, {}, 2, "", "NAME: needs ASSET_DIR and OUTPUT"},
    {capture, {"assets"}, 2, "", "NAME: needs ASSET_DIR and OUTPUT"},
    {capture, {"--fr", "3", "assets", "a.mp4"}, 2, "", "NAME: --fr: could be more than one option; write it whole"},
    {capture, {"assets", "a.mp4", "--frames"}, 2, "", "NAME: --frames: needs a value"},
    {capture, {"--lossless=1", "assets", "a.mkv"}, 2, "", "NAME: --lossless: takes no value"},
    {capture, {"--frames", "3", "assets", "-out.mp4"}, 2, "", "UNKNOWN -out.mp4"},
    {capture, {"--scale", "5", "assets", "a.mp4"}, 2, "", "NAME: --scale 5: not a whole number from 1 to 4"},
    {capture, {"--scale=0", "assets", "a.mp4"}, 2, "", "NAME: --scale 0: not a whole number from 1 to 4"},
    {capture, {"--frames", "0", "assets", "a.mp4"}, 2, "", "NAME: --frames 0: not a whole number from 1 to 3334"},
    {capture, {"--frames", "3335", "assets", "a.mp4"}, 2, "", "NAME: --frames 3335: not a whole number from 1 to 3334"},
    {capture, {"--frames", "2x", "assets", "a.mp4"}, 2, "", "NAME: --frames 2x: not a whole number from 1 to 3334"},
    {capture, {"--from", "3334", "assets", "a.mp4"}, 2, "", "NAME: --from 3334: not a whole number from 0 to 3333"},
    {capture, {"--from", "3000", "--frames", "400", "assets", "a.mp4"}, 2, "",
     "NAME: --from 3000 with --frames 400 runs past the show's last frame, 3333"},
    {paced, {"--window", "--help"}, 0, "usage", ""},
    {paced, {"--win"}, 2, "", "NAME: --win: could be more than one option; write it whole"},
    {paced, {"--version", "extra"}, 2, "", "NAME: extra: not an option this tool knows"},
    {paced, {"--scale", "3"}, 2, "", "NAME: --scale sizes the window of --window; fullscreen fills the display"},
    {paced, {"--window", "--scale", "0"}, 2, "", "NAME: --scale 0: not a whole number from 1 to 8"},
    {paced, {"--window", "--scale", "9"}, 2, "", "NAME: --scale 9: not a whole number from 1 to 8"},
    {paced, {"--window", "--scale", "2x"}, 2, "", "NAME: --scale 2x: not a whole number from 1 to 8"},
    {paced, {"--window", "--scale", " 3"}, 2, "", "NAME: --scale  3: not a whole number from 1 to 8"},
    {paced, {"--window", "--scale", "+3"}, 2, "", "NAME: --scale +3: not a whole number from 1 to 8"},
    {paced, {"--window", "--scale", "03"}, 2, "", "NAME: --scale 03: not a whole number from 1 to 8"},
    {paced, {"--window", "--scale=-1"}, 2, "", "NAME: --scale -1: not a whole number from 1 to 8"},
    {paced, {"--window", "--scale="}, 2, "", "NAME: --scale : not a whole number from 1 to 8"},
    {paced, {"--window", "--scale"}, 2, "", "NAME: --scale: needs a value"},
    {paced, {"--window", "--sharp"}, 2, "", "NAME: --sharp is fullscreen and --window a window: one or the other"},
    {paced, {"-root", "--window"}, 2, "",
     "NAME: --window-id and --root draw into a window they are given; they take no --window or --sharp"},
    {paced, {"--window-id", "5", "--root"}, 2, "", "NAME: --window-id or --root: one window to draw into"},
    {paced, {"--root", "--window"}, 2, "",
     "NAME: --window-id and --root draw into a window they are given; they take no --window or --sharp"},
    {paced, {"--sharp", "--window-id", "5"}, 2, "",
     "NAME: --window-id and --root draw into a window they are given; they take no --window or --sharp"},
    {paced, {"-window-id", "zz"}, 2, "", "NAME: -window-id zz: not a window id (decimal, or hex after 0x)"},
    {paced, {"--window-id", "0x"}, 2, "", "NAME: --window-id 0x: not a window id (decimal, or hex after 0x)"},
    {paced, {"--window-id", "12ab"}, 2, "", "NAME: --window-id 12ab: not a window id (decimal, or hex after 0x)"},
    {paced, {"--window-id", "0x123456789"}, 2, "",
     "NAME: --window-id 0x123456789: not a window id (decimal, or hex after 0x)"},
    {paced, {"--window-id"}, 2, "", "NAME: --window-id: needs a value"},
    {paced, {"--window-id=0x1g"}, 2, "", "NAME: --window-id 0x1g: not a window id (decimal, or hex after 0x)"},
    {launcher, {"--unpaced", "--loop"}, 2, "", "NAME: --unpaced runs the show itself, which takes no other option"},
    {launcher, {"--loop", "--unp"}, 2, "", "NAME: --unpaced runs the show itself, which takes no other option"},
    {launcher, {"--root"}, 2, "", "UNKNOWN --root"},
    {launcher, {"--window", "--sc", "9"}, 2, "", "NAME: --scale 9: not a whole number from 1 to 8"},
    {launcher, {"--window", "--sharp"}, 2, "", "NAME: --sharp is fullscreen and --window a window: one or the other"},
};

// What a program prints on stdout and stderr and its status, run with
// these words in folder.
struct answer {
    int status;
    std::string out, err;
};

// Runs one program to its end in a child process, with its output caught in two files that are
// read back and then deleted.
answer run_in(const std::string &path, const std::vector<std::string> &args, const std::string &folder)
{
    // The files lie beside the folder, not in it, so that the caller can still demand an empty
    // folder. The name is made before the fork, so parent and child both use the parent's process
    // id.
    const std::string out = folder + "/../" + std::to_string(getpid()) + ".out", err = out + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened before chdir, so that a relative path still means the same place the parent will
        // read from.
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Leaves by _exit, so the child runs none of the exit handlers and flushes none of the
        // buffered output it copied from the test process. Status 120 here, or 127 after a failed
        // execv, matches no expected status, so the case fails.
        if (chdir(folder.c_str()) != 0 || o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(120);
        // Set in the child alone, leaving the test process as it was. SDL's dummy drivers need no
        // display or sound device.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // A value inherited from whoever runs the tests must not reach the program.
        unsetenv("QB_LAUNCHED_AS");
        std::vector<char *> argv = {const_cast<char *>(path.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the words by this null pointer. The others point into path and
        // args, which outlive the call.
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The files are read only after waitpid, when the program has finished writing. A death by
    // signal becomes 128 plus its number, so an abort (6) gives 134 and cannot pass for status 0
    // or 2.
    answer a = {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out), read_file(err)};
    remove(out.c_str());
    remove(err.c_str());
    return a;
}

// Turns a table entry into the exact line. For quellbrook-assets, "UNKNOWN -o" first becomes
// "NAME: -o: not an option this tool knows; a folder that starts with '-' is written ./-o, or
// after --", and then NAME gives way to the program's name. The order matters, because the first
// step produces the NAME that the second replaces.
std::string expected_line(std::string text, const program &p)
{
    if (text.compare(0, 8, "UNKNOWN ") == 0) {
        const std::string word = text.substr(8);
        text = "NAME: " + word + ": not an option this tool knows";
        if (p.operand)
            text += std::string("; a ") + p.operand + " that starts with '-' is written ./" + word + ", or after --";
    }
    if (text.compare(0, 4, "NAME") == 0)
        text.replace(0, 4, p.name);
    return text;
}

// Hidden files count as well; only the folder itself and its parent are left out.
std::vector<std::string> entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

void remove_folder(const std::string &folder)
{
    EXPECT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
}

}  // namespace

TEST(CommandLine, OneRuleForEveryProgram)
{
    for (const program &p : programs()) {
        // The usage text as --help gives it, which a mistake's line is followed by.
        const std::string help_folder = make_temp_dir();
        const std::string usage = run_in(p.path, {"--help"}, help_folder).out;
        remove_folder(help_folder);
        // Every later comparison rests on this text, so a wrong beginning ends the whole test at
        // once. The 7 is the length of "usage: ".
        ASSERT_EQ(usage.compare(0, 7 + strlen(p.name), std::string("usage: ") + p.name), 0) << usage;

        for (const cli_case &c : cases) {
            if (c.program && std::string(c.program) != p.name)
                continue;
            std::string words;
            for (const std::string &a : c.args)
                words += " '" + a + "'";
            // Names the program and its quoted words in any failure below, until this case ends.
            SCOPED_TRACE(p.name + words);
            const std::string folder = make_temp_dir();
            const answer r = run_in(p.path, c.args, folder);
            EXPECT_EQ(r.status, c.status) << r.err;
            if (c.out == "usage")
                EXPECT_EQ(r.out, usage);
            else if (c.out == "version")
                EXPECT_EQ(r.out, std::string(p.name) + " " QB_VERSION "\n");
            else
                EXPECT_EQ(r.out, c.out);
            if (c.first_line.empty())
                EXPECT_EQ(r.err, "");
            else
                EXPECT_EQ(r.err, expected_line(c.first_line, p) + "\n" + usage);
            // Must come before the folder is removed. It holds for answers as well as mistakes: no
            // case may leave a file behind.
            EXPECT_EQ(entries(folder), std::vector<std::string>{});
            remove_folder(folder);
        }
    }
}
