#include "run_show.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "fixtures.h"

std::string read_all(FILE *f)
{
    std::string s;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        s.append(chunk, n);
    return s;
}

std::string output_of(const std::string &command)
{
    std::string s;
    if (FILE *p = popen(command.c_str(), "r")) {
        s = read_all(p);
        pclose(p);
    }
    return s;
}

std::string read_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return std::string();
    std::string s = read_all(f);
    fclose(f);
    return s;
}

static bool copy_program(const std::string &from, const std::string &to)
{
    const std::string bytes = read_file(from);
    return !bytes.empty() && write_file(to, bytes) && chmod(to.c_str(), 0755) == 0;
}

static bool become(int uid)
{
    return setgroups(0, NULL) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

std::string copy_for_user(const std::string &program, const std::string &folder, int uid)
{
    const size_t slash = program.rfind('/');
    const std::string copy = folder + "/" + program.substr(slash == std::string::npos ? 0 : slash + 1);
    return copy_program(program, copy) && chown(folder.c_str(), uid, uid) == 0 ? copy : "";
}

bool can_run_show_as(int uid, const std::string &dir)
{
    if (geteuid() != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(become(uid) && access(dir.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static show_run run(const std::string &program, const std::string &dir,
                    const std::vector<std::pair<std::string, std::string>> &env, int signal_after_ms,
                    int signal_number, int as_uid, const std::string &args = "")
{
    // Output goes elsewhere, so that the asset folder stays as it was.
    const std::string scratch = make_temp_dir();
    const std::string out = scratch + "/out", err = scratch + "/err", spy = scratch + "/presented";
    // Another user runs copies of the binary and the frame counter from the
    // scratch folder, which it owns: the build folder may be out of its reach.
    std::string show = program, spy_lib = QB_SPY_LIB;
    if (as_uid >= 0) {
#ifdef QB_EMULATED
        // The program is a script naming the binary in the build folder:
        // the binary is copied, and a script of its own names the copy.
        show = scratch + "/quellbrook";
        const std::string binary = copy_for_user(QB_SHOW_TARGET, scratch, as_uid);
        if (binary.empty() || rename(binary.c_str(), (show + ".arm64").c_str()) != 0 ||
            !write_file(show, "#!/bin/sh\nexec " QB_EMULATOR " '" + show + ".arm64' \"$@\"\n") ||
            chmod(show.c_str(), 0755) != 0)
            perror("run_show: preparing a run as another user");
#else
        show = copy_for_user(program, scratch, as_uid);
#endif
        spy_lib = copy_for_user(QB_SPY_LIB, scratch, as_uid);
        if (show.empty() || spy_lib.empty())
            perror("run_show: preparing a run as another user");
    }

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
#ifdef QB_EMULATED
        // The show runs under user-mode emulation: the spy is for the
        // emulated program's loader, not the emulator's own, so it goes in
        // the variable through which the emulator sets the program's.
        setenv("QEMU_SET_ENV", ("LD_PRELOAD=" + spy_lib).c_str(), 1);
#else
        setenv("LD_PRELOAD", spy_lib.c_str(), 1);
#endif
        setenv("QB_SPY_FILE", spy.c_str(), 1);
        // In a build with AddressSanitizer its runtime wants to be the first
        // library loaded, and the spy comes before it. The spy replaces no
        // function the runtime intercepts, so the order changes nothing.
        const char *asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        for (auto &[name, value] : env) {
            if (value == env_unset)
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(121);
        if (as_uid >= 0 && !become(as_uid))
            _exit(123);
        std::vector<std::string> words = {"quellbrook"};
        for (size_t at = 0; at < args.size();) {
            const size_t end = std::min(args.find(' ', at), args.size());
            if (end > at)
                words.push_back(args.substr(at, end - at));
            at = end + 1;
        }
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(&w[0]);
        argv.push_back(NULL);
        execvp(show.c_str(), argv.data());
        _exit(122);
    }
    int status = 0;
    bool ended = false;
    if (signal_number != 0 && signal_after_ms < 0) {
        usleep(-signal_after_ms * 1000);
        kill(pid, signal_number);
    } else if (signal_number != 0) {
        // Start-up takes seconds in a sanitizer build; the bound only keeps a
        // show that never presents a frame from hanging the test.
        struct stat st;
        for (int ms = 0; ms < 120000 && stat(spy.c_str(), &st) != 0 && !ended; ms++) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            usleep(1000);
        }
        if (!ended) {
            usleep(signal_after_ms * 1000);
            kill(pid, signal_number);
        }
    }
    if (!ended)
        waitpid(pid, &status, 0);

    show_run r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out);
    r.err = read_file(err);
    const std::string count = read_file(spy);
    r.presented = r.video_modes = r.images_loaded = -1;
    if (!count.empty() && sscanf(count.c_str(), "%ld %ld %ld", &r.presented, &r.video_modes, &r.images_loaded) < 1)
        r.presented = -1;
    for (const std::string &f : {out, err, spy, scratch + "/quellbrook", scratch + "/quellbrook.arm64"})
        remove(f.c_str());
    if (as_uid >= 0)
        remove(spy_lib.c_str());
    rmdir(scratch.c_str());
    return r;
}

show_run run_show(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &env,
                  int signal_after_ms, int signal_number, int as_uid)
{
    // QB_SHOW_INSTEAD names another program that must start up exactly as
    // the show does (the paced player): the same tables run against it.
    const char *instead = getenv("QB_SHOW_INSTEAD");
    return run(instead && *instead ? instead : QB_SHOW_BIN, dir, env, signal_after_ms, signal_number, as_uid);
}

show_run run_program(const std::string &program, const std::string &dir,
                     const std::vector<std::pair<std::string, std::string>> &env, const std::string &args,
                     int signal_after_ms, int signal_number)
{
    return run(program, dir, env, signal_after_ms, signal_number, -1, args);
}

#ifdef QB_ASSETS_BIN
const std::string &generated_assets()
{
    static std::string dir;
    if (dir.empty()) {
        dir = make_temp_dir();
        const std::string command = std::string(QB_ASSETS_BIN) + " '" + dir + "' >/dev/null";
        if (system(command.c_str()) != 0)
            ADD_FAILURE() << command;
    }
    return dir;
}
#endif

void exec_in_window(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                    const std::string &display, const std::string &scratch)
{
    if (chdir(dir.c_str()) != 0)
        _exit(120);
    freopen((scratch + "/out").c_str(), "w", stdout);
    freopen((scratch + "/err").c_str(), "w", stderr);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (scratch + "/audio.raw").c_str(), 1);
    const char *asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0:verify_asan_link_order=0").c_str(), 1);
#ifdef QB_EMULATED
    // The spy is for the emulated program's loader, not the emulator's.
    setenv("QEMU_SET_ENV", "LD_PRELOAD=" QB_SPY_LIB, 1);
#else
    setenv("LD_PRELOAD", QB_SPY_LIB, 1);
#endif
    setenv("QB_SPY_LOG", (scratch + "/presented.log").c_str(), 1);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(122);
}

std::vector<spy_presentation> read_spy_log(const std::string &path)
{
    std::vector<spy_presentation> v;
    std::istringstream in(read_file(path));
    spy_presentation p;
    std::string hash;
    while (in >> p.number >> p.ns >> hash >> p.audio_bytes) {
        p.hash = std::stoull(hash, nullptr, 16);
        v.push_back(p);
    }
    return v;
}
