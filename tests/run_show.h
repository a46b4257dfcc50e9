/* Runs the real show binary as a user would: in a folder of assets, with
 * headless SDL drivers, and reports what it printed, its exit status and
 * how many frames it presented.
 *
 *     show_run r = run_show(dir);
 *     show_run r = run_show(dir, {{"SDL_AUDIODRIVER", "nonexistent"}});
 *     show_run r = run_show(dir, {}, 100, SIGINT);  // 100 ms after the first frame
 *     show_run r = run_show(dir, {}, -1000, SIGINT);  // 1 s after the start
 *     if (can_run_show_as(65534, dir)) r = run_show(dir, {}, 0, 0, 65534);
 *     execv(copy_for_user(tool, scratch, 65534).c_str(), argv);  // as 65534
 *     show_run r = run_program(launcher, elsewhere);  // a launcher instead of the binary
 *     show_run r = run_program(launcher, elsewhere, {}, "", 3000, SIGTERM);
 *     chdir(generated_assets().c_str());  // the generator's files, made once a process
 *     if (fork() == 0) exec_in_window(QB_PACED_BIN, {"--window"}, dir, ":5", scratch);
 *     for (const spy_presentation &p : read_spy_log(scratch + "/presented.log")) ...
 */
#ifndef QUELLBROOK_TEST_RUN_SHOW_H
#define QUELLBROOK_TEST_RUN_SHOW_H

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <utility>
#include <vector>

// An environment value that is no value: the name is removed.
const std::string env_unset = "\x01unset";

struct show_run {
    int status;      // exit status, or 128 + signal number
    std::string out, err;
    long presented;  // frames presented, -1 if the count was not written
    long video_modes;  // calls of SDL_SetVideoMode, -1 if not written
    long images_loaded;  // calls of IMG_Load, -1 if not written
};

// The program is the show, or the one named by QB_SHOW_INSTEAD when set.
// signal_number, unless 0, is sent signal_after_ms after the first frame is
// presented, never earlier: during start-up it would only kill the process;
// a negative signal_after_ms sends it that many ms after the start instead,
// for a start-up known to be waiting then.
// env is set over the headless defaults; the value env_unset removes the
// name instead, and an empty value sets it empty.
// as_uid, unless -1, runs the show as that user and group id (for which
// this process must be root).
show_run run_show(const std::string &dir,
                  const std::vector<std::pair<std::string, std::string>> &env = {},
                  int signal_after_ms = 0, int signal_number = 0, int as_uid = -1);

// The same for another program that starts the show (a launcher): run in
// dir with the same drivers, spy and output capture, found on PATH when
// its name has no slash, given args split at spaces, and signalled as
// run_show signals the show.
show_run run_program(const std::string &program, const std::string &dir,
                     const std::vector<std::pair<std::string, std::string>> &env = {},
                     const std::string &args = "", int signal_after_ms = 0, int signal_number = 0);

// A copy of program in folder, which is given to uid, so that uid can run
// it however far out of its reach the build folder is (a clone in a home
// folder of mode 0700, or in /root); "" when the copy fails.
std::string copy_for_user(const std::string &program, const std::string &folder, int uid);

// Whether run_show can run the show as uid in dir: this process is root,
// may become that user, and that user can enter dir.
bool can_run_show_as(int uid, const std::string &dir);

// The show's files as its generator (QB_ASSETS_BIN) writes them, in a
// folder made once a process; a failure of the generator fails the test.
const std::string &generated_assets();

// In a child just forked: becomes program with args in dir on the X
// display, as a viewer starts it there: SDL's x11 video, its disk driver
// taking the sound into scratch/audio.raw, the spy's log of each
// presentation in scratch/presented.log, stdout and stderr in scratch/out
// and scratch/err. Ends the child if that fails.
[[noreturn]] void exec_in_window(const std::string &program, const std::vector<std::string> &args,
                                 const std::string &dir, const std::string &display, const std::string &scratch);

// One line of the spy's QB_SPY_LOG: the presentation's number, when
// (CLOCK_MONOTONIC), the screen's colour hash, the sound bytes taken by then.
struct spy_presentation {
    long number;
    long long ns;
    uint64_t hash;
    long long audio_bytes;
};
std::vector<spy_presentation> read_spy_log(const std::string &path);

std::string read_file(const std::string &path);
std::string read_all(FILE *f);  // the rest of an open stream
std::string output_of(const std::string &command);  // what a shell command prints on stdout; "" if it cannot run

#endif
