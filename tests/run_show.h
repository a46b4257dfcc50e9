/* Runs the real show binary as a user would: in a folder of assets, with
 * headless SDL drivers, and reports what it printed, its exit status and
 * how many frames it presented.
 *
 *     show_run r = run_show(dir);
 *     show_run r = run_show(dir, {{"SDL_AUDIODRIVER", "nonexistent"}});
 */
#ifndef QUELLBROOK_TEST_RUN_SHOW_H
#define QUELLBROOK_TEST_RUN_SHOW_H

#include <string>
#include <utility>
#include <vector>

struct show_run {
    int status;      // exit status, or 128 + signal number
    std::string out, err;
    long presented;  // frames presented, -1 if the count was not written
};

show_run run_show(const std::string &dir,
                  const std::vector<std::pair<std::string, std::string>> &env = {},
                  int signal_after_ms = 0, int signal_number = 0);

std::string read_file(const std::string &path);

#endif
