#include "run_show.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures.h"

std::string read_file(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        s.append(chunk, n);
    fclose(f);
    return s;
}

show_run run_show(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &env,
                  int signal_after_ms, int signal_number)
{
    // Output goes elsewhere, so that the asset folder stays as it was.
    const std::string scratch = make_temp_dir();
    const std::string out = scratch + "/out", err = scratch + "/err", spy = scratch + "/presented";

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("LD_PRELOAD", QB_SPY_LIB, 1);
        setenv("QB_SPY_FILE", spy.c_str(), 1);
        for (auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(121);
        execl(QB_SHOW_BIN, "quellbrook", (char *)NULL);
        _exit(122);
    }
    if (signal_after_ms > 0) {
        usleep(signal_after_ms * 1000);
        kill(pid, signal_number);
    }
    int status = 0;
    waitpid(pid, &status, 0);

    show_run r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out);
    r.err = read_file(err);
    const std::string count = read_file(spy);
    r.presented = count.empty() ? -1 : atol(count.c_str());
    for (const std::string &f : {out, err, spy})
        remove(f.c_str());
    rmdir(scratch.c_str());
    return r;
}
