/* One command line for every program of the show: long options only,
 * anywhere among the operands, as --name VALUE or --name=VALUE, each also
 * by any unambiguous beginning of its name; "--" ends them, and a word
 * that is "-" alone is an operand. --help and --version are every
 * program's own: --help answers wherever it stands before "--", mistakes
 * beside it or not; --version answers on a line without a mistake. A
 * usage mistake is one line that names it and then the usage, on stderr,
 * with exit status 2.
 *
 *     const cli_option options[] = {{"scale", true, 's'}, {"lossless", false, 'l'}};
 *     const cli_program me = {"quellbrook-capture", QB_VERSION, usage, "file name"};
 *     std::vector<std::string> operands;
 *     const int status = cli_parse(argc, argv, me, options, operands,
 *         [&](int id, const std::string &value) -> std::string {
 *             if (id == 's' && !cli_count(value, 1, 4, o.scale))
 *                 return "--scale " + value + ": not a whole number from 1 to 4";
 *             return "";   // taken
 *         });
 *     if (status >= 0)
 *         return status;                                   // answered, or a mistake
 *     if (operands.size() != 2)
 *         return cli_mistake(me, "needs ASSET_DIR and OUTPUT");
 */
#ifndef QUELLBROOK_CLI_H
#define QUELLBROOK_CLI_H

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

struct cli_program {
    const char *name;          // as it says itself at the start of each line
    const char *version;
    void (*usage)(FILE *to);   // the usage text, to stdout for --help
    const char *operand;       // what an operand is ("file name", "folder"), for a word taken for an
                               // option; nullptr for a program that takes none
};

struct cli_option {
    const char *name;          // without the leading --; "-name" for a one-dash word, taken whole
    bool takes_value;
    int id;                    // handed to take
};

// Reads argv. take(id, value) is called for each option given, in order
// ("" as the value of one that takes none) and returns "" when it takes
// it, else the mistake's words; whole(operands), if given, then looks at
// the line as a whole (options that do not go together, operands), before
// --version is answered. Returns -1 to go on, with the operands in order;
// otherwise the exit status, the answer or the mistake written.
int cli_parse(int argc, char **argv, const cli_program &program, const std::vector<cli_option> &options,
              std::vector<std::string> &operands,
              const std::function<std::string(int id, const std::string &value)> &take,
              const std::function<std::string(const std::vector<std::string> &operands)> &whole = nullptr);

// A mistake found after parsing (operands missing, options that do not go
// together): "NAME: WHY", the usage, status 2.
int cli_mistake(const cli_program &program, const std::string &why);

// A whole decimal number from lo to hi, the whole of text.
bool cli_count(const std::string &text, int lo, int hi, int &value);

#endif
