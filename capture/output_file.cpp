// The capture's OUTPUT, which appears only complete (output_file.h).
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// The file being written, for the signal handler. Where the file system
// takes unnamed files (O_TMPFILE) it has no name until it is finished, so
// nothing is left even after SIGKILL; elsewhere it is a hidden file beside
// OUTPUT, and a signal that can be caught removes it.
static int out_dir_fd = -1;            // OUTPUT's folder
static char temp_name[NAME_MAX + 1];   // in that folder, while temp_live
static volatile sig_atomic_t temp_live = 0;

static void on_signal(int sig)
{
    if (temp_live)
        unlinkat(out_dir_fd, temp_name, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Every signal whose default ends the process and that can be caught, but
// for the faults of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE),
// which the sanitizers and debuggers take, and SIGXFSZ, ignored on purpose.
static sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                    SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS})
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigaddset(&set, sig);
    return set;
}

// A signal ignored when the tool started (nohup, or a script's background
// job) stays ignored: whoever started it meant it to outlive that signal.
void catch_ending_signals()
{
    const sigset_t set = ending_signals();
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction was;
        if (!sigismember(&set, sig) || sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

// Holds the ending signals back while a name is made or dropped, so that
// the handler never sees half of it.
namespace {
struct signals_held {
    sigset_t old;
    signals_held()
    {
        const sigset_t set = ending_signals();
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~signals_held() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};
}  // namespace

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

// Whether this process may replace a file of another user in a folder with
// the sticky bit (CAP_FOWNER; root has it).
static bool may_replace_others_files()
{
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0)
        return geteuid() == 0;
    return data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32));
}

// The folder OUTPUT goes into must exist and take new files; an existing
// OUTPUT must be a regular file that this user may replace, since it is
// replaced by renaming over it. All of it before the show is composed.
bool check_output(const std::string &output, const std::string &folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        fprintf(stderr, "quellbrook-capture: %s: the output folder %s\n", folder.c_str(),
                errno == ENOENT ? "does not exist" : strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        fprintf(stderr, "quellbrook-capture: %s: not a folder\n", folder.c_str());
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        fprintf(stderr, "quellbrook-capture: %s: the output folder cannot be written (%s)\n", folder.c_str(),
                strerror(errno));
        return false;
    }
    struct stat old;
    if (lstat(output.c_str(), &old) != 0)
        return true;
    if (!S_ISREG(old.st_mode)) {
        fprintf(stderr, "quellbrook-capture: %s: exists and is not a regular file; nothing was written\n",
                output.c_str());
        return false;
    }
    if ((st.st_mode & S_ISVTX) && old.st_uid != geteuid() && st.st_uid != geteuid() && !may_replace_others_files()) {
        fprintf(stderr,
                "quellbrook-capture: %s: belongs to another user, and the sticky bit of its folder lets only "
                "them replace it; nothing was written\n",
                output.c_str());
        return false;
    }
    return true;
}

// ".OUTPUT.XXXXXX", cut short where OUTPUT's own name is near the longest
// the folder takes (at a character's first byte), so that it fits wherever
// OUTPUT fits.
static bool make_temp_name(const std::string &base, char *to)
{
    long name_max = fpathconf(out_dir_fd, _PC_NAME_MAX);
    if (name_max <= 0 || name_max > NAME_MAX)
        name_max = NAME_MAX;
    size_t keep = std::min(base.size(), size_t(name_max) - 8);
    while (keep > 0 && keep < base.size() && (base[keep] & 0xc0) == 0x80)
        keep--;
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != sizeof random)
        return false;
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = "." + base.substr(0, keep) + ".";
    for (unsigned char r : random)
        name += letters[r % 62];
    memcpy(to, name.c_str(), name.size() + 1);
    return true;
}

// The file the encoders write, with the name FFmpeg opens it by: the
// unnamed file through /proc (FFmpeg reopens an MP4 by name to move its
// index to the front), the hidden file by its path otherwise. Creation
// follows the umask and the folder's default ACL, as any new file does.
int create_temp_file(const std::string &folder, const std::string &base, bool &unnamed, std::string &url)
{
    int fd = openat(out_dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        url = "/proc/self/fd/" + std::to_string(fd);
        const int again = open(url.c_str(), O_RDWR | O_CLOEXEC);
        if (again >= 0) {
            close(again);
            unnamed = true;
            return fd;
        }
        close(fd);
    }
    unnamed = false;
    for (int attempt = 0; attempt < 100; attempt++) {
        signals_held held;
        if (!make_temp_name(base, temp_name))
            return -1;
        fd = openat(out_dir_fd, temp_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            temp_live = 1;
            url = folder + "/" + temp_name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The access of the OUTPUT being replaced, given to the new file: owner and
// group where this user may set them, permission bits and ACL. Never wider
// than before: without the old group, or an ACL that cannot be copied, the
// group's bits go.
void keep_access(int fd, const std::string &output)
{
    struct stat old;
    if (lstat(output.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
        return;
    struct stat now;
    if (fchown(fd, old.st_uid, old.st_gid) != 0)
        fchown(fd, -1, old.st_gid);
    bool narrow = fstat(fd, &now) != 0 || now.st_gid != old.st_gid;
    const char *acl = "system.posix_acl_access";
    std::vector<char> value(64);
    ssize_t n;
    while ((n = lgetxattr(output.c_str(), acl, value.data(), value.size())) < 0 && errno == ERANGE)
        value.resize(value.size() * 2);
    fchmod(fd, old.st_mode & (narrow ? 0707 : 0777));
    if (n > 0 && fsetxattr(fd, acl, value.data(), size_t(n), 0) != 0)
        narrow = true;
    if (narrow)
        fchmod(fd, old.st_mode & 0707);
}

// Gives the finished file OUTPUT's name in one step: an unnamed file is
// linked under a hidden name first, since a link never replaces.
bool put_in_place(int fd, bool unnamed, const std::string &base, std::string &why)
{
    signals_held held;
    if (unnamed) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0;; attempt++) {
            if (!make_temp_name(base, temp_name)) {
                why = strerror(errno);
                return false;
            }
            if (linkat(AT_FDCWD, proc.c_str(), out_dir_fd, temp_name, AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST || attempt == 100) {
                why = strerror(errno);
                return false;
            }
        }
        temp_live = 1;
    }
    if (renameat(out_dir_fd, temp_name, out_dir_fd, base.c_str()) != 0) {
        why = strerror(errno);
        return false;
    }
    temp_live = 0;
    return true;
}

bool open_output_folder(const std::string &folder)
{
    out_dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return out_dir_fd >= 0;
}

void drop_temp_file()
{
    if (temp_live) {
        signals_held held;
        unlinkat(out_dir_fd, temp_name, 0);
        temp_live = 0;
    }
}
