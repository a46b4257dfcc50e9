#include "module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Only a regular file is read: a FIFO would block the caller for as long
// as no one writes to it, and a device such as /dev/zero never ends. The
// open itself must not block either, hence O_NONBLOCK (which changes
// nothing for a regular file's reads).
bool read_whole_file(const char *name, std::vector<unsigned char> &data)
{
    const fd_closer f{open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (f.fd < 0)
        return false;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        (unsigned long long)st.st_size > max_module_file_bytes)
        return false;
    data.reserve(size_t(st.st_size));
    unsigned char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = read(f.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // The file may grow while it is read.
        if (data.size() + size_t(n) > max_module_file_bytes)
            return false;
        data.insert(data.end(), chunk, chunk + n);
    }
}

}

openmpt_module *open_module_file(const char *name)
{
    std::vector<unsigned char> data;
    if (!read_whole_file(name, data) || data.empty())
        return nullptr;
    // The show owns stdout and stderr: libopenmpt's warnings about odd files
    // have no reader there, so they are dropped along with its error reports.
    openmpt_module *mod = openmpt_module_create_from_memory2(
        data.data(), data.size(), openmpt_log_func_silent, nullptr,
        openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
    if (mod)
        openmpt_module_set_repeat_count(mod, -1);
    return mod;
}
