// The command line that every program of the show reads (cli.h).
#include "cli.h"

#include <errno.h>
#include <stdlib.h>

// Turns a command line into calls on the program's own option handler plus a list of operands.
// cli_parse walks argv once, resolves two-dash names through find, passes each id and value to
// take, and lets whole judge the operands at the end. Mistakes travel as strings, an empty one
// meaning none, and cli_mistake prints the one kept with the usage text. A result of -1 means
// carry on; 0 and 2 mean the run ended here, answered or mistaken.
int cli_mistake(const cli_program &program, const std::string &why)
{
    fprintf(stderr, "%s: %s\n", program.name, why.c_str());
    program.usage(stderr);
    return 2;
}

// Leaves value untouched on failure. strtol skips leading blanks and takes a sign, so " 7" and
// "+7" pass, while "" and "7x" fail.
bool cli_count(const std::string &text, int lo, int hi, int &value)
{
    const char *s = text.c_str();
    char *end;
    errno = 0;
    const long v = strtol(s, &end, 10);
    // errno catches a number too big for long; the range is tested before narrowing, so the cast
    // to int loses nothing.
    if (errno || end == s || *end || v < lo || v > hi)
        return false;
    value = int(v);
    return true;
}

namespace {

// Callers' ids must avoid these two, or their options would never reach take.
const int help_id = -1, version_id = -2;

// The option that NAME names, whole or by an unambiguous beginning; null
// with why set otherwise.
const cli_option *find(const std::vector<cli_option> &options, const std::string &name, std::string &why)
{
    const cli_option *found = nullptr;
    int matches = 0;
    for (const cli_option &k : options) {
        if (k.name[0] == '-')
            continue;
        // A whole name wins at once, even where it also begins a longer one.
        if (name == k.name)
            return &k;
        // "--=x" gives an empty name, which would otherwise begin every option.
        if (!name.empty() && std::string(k.name).compare(0, name.size(), name) == 0)
            found = &k, matches++;
    }
    if (matches == 1)
        return found;
    why = matches ? ": could be more than one option; write it whole" : "";
    return nullptr;
}

}  // namespace

int cli_parse(int argc, char **argv, const cli_program &program, const std::vector<cli_option> &given_options,
              std::vector<std::string> &operands,
              const std::function<std::string(int id, const std::string &value)> &take,
              const std::function<std::string(const std::vector<std::string> &operands)> &whole)
{
    std::vector<cli_option> options = given_options;
    options.push_back({"help", false, help_id});
    options.push_back({"version", false, version_id});

    // The first mistake is the one told; --help still answers after it.
    std::string mistake;
    bool help = false, version = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--") {
            operands.insert(operands.end(), argv + i + 1, argv + argc);
            break;
        }
        // A lone "-" and an empty argument count as operands.
        if (arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        std::string why;
        const size_t eq = arg.find('=');
        // For "--scale=2" eq is 7, so five characters from index 2 give "scale".
        const std::string name = arg[1] == '-' ? arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2) : "";
        const cli_option *option = nullptr;
        if (arg[1] == '-') {
            option = find(options, name, why);
        } else {
            // A one-dash word, whole, for the hosts that write them so.
            for (const cli_option &k : options)
                if (k.name[0] == '-' && arg.compare(0, eq, k.name) == 0)
                    option = &k;
        }
        if (!option) {
            if (mistake.empty() && !why.empty())
                mistake = "--" + name + why;
            else if (mistake.empty())
                mistake = arg + ": not an option this tool knows" +
                          (program.operand ? std::string("; a ") + program.operand + " that starts with '-' is written ./" +
                                                 arg + ", or after --"
                                           : "");
            continue;
        }
        const std::string full = option->name[0] == '-' ? option->name : std::string("--") + option->name;
        std::string value;
        if (option->takes_value) {
            if (eq != std::string::npos)
                value = arg.substr(eq + 1);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                why = full + ": needs a value";
        } else if (eq != std::string::npos) {
            why = full + ": takes no value";
        }
        if (why.empty() && option->id == help_id)
            help = true;
        else if (why.empty() && option->id == version_id)
            version = true;
        else if (why.empty())
            why = take(option->id, value);
        if (!why.empty() && mistake.empty())
            mistake = why;
    }
    if (help) {
        program.usage(stdout);
        return 0;
    }
    // whole runs only once every option has been accepted.
    if (mistake.empty() && whole)
        mistake = whole(operands);
    if (!mistake.empty())
        return cli_mistake(program, mistake);
    if (version) {
        printf("%s %s\n", program.name, program.version);
        return 0;
    }
    return -1;
}
