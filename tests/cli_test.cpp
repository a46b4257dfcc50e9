// Every program's command line under the one rule (cli/cli.h), run as a
// user runs it, in an empty folder that it must leave empty: --help and
// --version answer on stdout with status 0, wherever they stand and by
// any unambiguous beginning of their names; a usage mistake is one line
// naming it, then the usage, on stderr, status 2, and nothing written.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "run_show.h"

namespace {

struct program {
    const char *name;
    std::string path;
    const char *operand;  // the word its refusal of a dashed word names
};

const std::vector<program> &programs()
{
    static const std::vector<program> all = {
        {"quellbrook-assets", QB_ASSETS_BIN, "folder"},
#ifdef QB_CAPTURE_BIN
        {"quellbrook-capture", QB_CAPTURE_BIN, "file name"},
#endif
    };
    return all;
}

struct cli_case {
    const char *program;        // nullptr: every program
    std::string args;           // split at spaces; NAME and NOUN stand for the program's
    int status;
    std::string out;            // all of stdout: "usage" for the usage text, "version" for NAME VERSION
    std::string first_line;     // stderr's first line, "" when stderr must be empty
};

const cli_case cases[] = {
    // Answers, wherever they stand, beside a mistake too for --help.
    {nullptr, "--help", 0, "usage", ""},
    {nullptr, "--he", 0, "usage", ""},
    {nullptr, "somewhere --help", 0, "usage", ""},
    {nullptr, "--help --bogus", 0, "usage", ""},
    {nullptr, "--bogus --help", 0, "usage", ""},
    {nullptr, "--version", 0, "version", ""},
    {nullptr, "--vers", 0, "version", ""},
    // Mistakes.
    {nullptr, "--bogus", 2, "", "NAME: --bogus: not an option this tool knows; a NOUN that starts with '-' is written ./--bogus, or after --"},
    {nullptr, "-o somewhere", 2, "", "NAME: -o: not an option this tool knows; a NOUN that starts with '-' is written ./-o, or after --"},
    {nullptr, "somewhere --verbose", 2, "", "NAME: --verbose: not an option this tool knows; a NOUN that starts with '-' is written ./--verbose, or after --"},
    {nullptr, "--version --bogus", 2, "", "NAME: --bogus: not an option this tool knows; a NOUN that starts with '-' is written ./--bogus, or after --"},
    {nullptr, "--help=yes", 2, "", "NAME: --help: takes no value"},
    {"quellbrook-assets", "", 2, "", "NAME: needs DIR"},
    {"quellbrook-assets", "a b", 2, "", "NAME: takes one DIR"},
    {"quellbrook-capture", "", 2, "", "NAME: needs ASSET_DIR and OUTPUT"},
    {"quellbrook-capture", "assets", 2, "", "NAME: needs ASSET_DIR and OUTPUT"},
    {"quellbrook-capture", "--fr 3 assets a.mp4", 2, "", "NAME: --fr: could be more than one option; write it whole"},
    {"quellbrook-capture", "assets a.mp4 --frames", 2, "", "NAME: --frames: needs a value"},
    {"quellbrook-capture", "--lossless=1 assets a.mkv", 2, "", "NAME: --lossless: takes no value"},
    {"quellbrook-capture", "--frames 3 assets -out.mp4", 2, "",
     "NAME: -out.mp4: not an option this tool knows; a NOUN that starts with '-' is written ./-out.mp4, or after --"},
    {"quellbrook-capture", "--scale 5 assets a.mp4", 2, "", "NAME: --scale 5: not a whole number from 1 to 4"},
    {"quellbrook-capture", "--scale=0 assets a.mp4", 2, "", "NAME: --scale 0: not a whole number from 1 to 4"},
    {"quellbrook-capture", "--frames 0 assets a.mp4", 2, "", "NAME: --frames 0: not a whole number from 1 to 3334"},
    {"quellbrook-capture", "--frames 3335 assets a.mp4", 2, "", "NAME: --frames 3335: not a whole number from 1 to 3334"},
    {"quellbrook-capture", "--frames 2x assets a.mp4", 2, "", "NAME: --frames 2x: not a whole number from 1 to 3334"},
    {"quellbrook-capture", "--from 3334 assets a.mp4", 2, "", "NAME: --from 3334: not a whole number from 0 to 3333"},
    {"quellbrook-capture", "--from 3000 --frames 400 assets a.mp4", 2, "",
     "NAME: --from 3000 with --frames 400 runs past the show's last frame, 3333"},
};

std::string replaced(std::string text, const program &p)
{
    for (const auto &[word, by] : {std::pair<std::string, std::string>{"NAME", p.name}, {"NOUN", p.operand}})
        for (size_t at; (at = text.find(word)) != std::string::npos;)
            text.replace(at, word.size(), by);
    return text;
}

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
        const std::string usage = run_program(p.path, help_folder, {}, "--help").out;
        remove_folder(help_folder);
        ASSERT_EQ(usage.compare(0, 7 + strlen(p.name), std::string("usage: ") + p.name), 0) << usage;

        for (const cli_case &c : cases) {
            if (c.program && std::string(c.program) != p.name)
                continue;
            SCOPED_TRACE(std::string(p.name) + " " + c.args);
            const std::string folder = make_temp_dir();
            const show_run r = run_program(p.path, folder, {}, c.args);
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
                EXPECT_EQ(r.err, replaced(c.first_line, p) + "\n" + usage);
            EXPECT_EQ(entries(folder), std::vector<std::string>{});
            remove_folder(folder);
        }
    }
}
