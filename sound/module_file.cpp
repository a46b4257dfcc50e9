#include "module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

bool read_module_file(const char *name, std::vector<unsigned char> &data)
{
    data.clear();
    if (read_whole_file(name, data) && !data.empty())
        return true;
    data.clear();
    return false;
}

openmpt_module *open_module_file(const char *name)
{
    std::vector<unsigned char> data;
    return read_module_file(name, data) ? open_module_data(data) : nullptr;
}

openmpt_module *open_module_data(const std::vector<unsigned char> &data)
{
    if (data.empty())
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

namespace {

const size_t mod_header_bytes = 1084;

// The channels that a MOD signature at offset 1080 declares, or 0 when the
// four bytes are no signature known here.
int mod_channels(const unsigned char *sig)
{
    static const struct {
        const char tag[5];
        int channels;
    } fixed[] = {{"M.K.", 4}, {"M!K!", 4}, {"FLT4", 4}, {"4CHN", 4}, {"6CHN", 6},
                 {"8CHN", 8}, {"FLT8", 8}, {"OCTA", 8}, {"CD81", 8}};
    for (const auto &f : fixed)
        if (memcmp(sig, f.tag, 4) == 0)
            return f.channels;
    auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    if (digit(sig[0]) && memcmp(sig + 1, "CHN", 3) == 0)  // 2CHN .. 9CHN
        return sig[0] - '0';
    if (digit(sig[0]) && digit(sig[1]) && memcmp(sig + 2, "CH", 2) == 0)  // 10CH .. 32CH
        return (sig[0] - '0') * 10 + (sig[1] - '0');
    if (memcmp(sig, "TDZ", 3) == 0 && sig[3] >= '1' && sig[3] <= '3')
        return sig[3] - '0';
    return 0;
}

}

module_shortfall mod_shortfall(const unsigned char *header, size_t header_bytes, unsigned long long file_bytes)
{
    module_shortfall s;
    if (header_bytes < mod_header_bytes || file_bytes < mod_header_bytes)
        return s;
    const int channels = mod_channels(header + 1080);
    if (channels < 1 || channels > 32)
        return s;
    // Thirty-one sample records of 30 bytes after the 20-byte title, each
    // with its length in 16-bit big-endian words at offset 22.
    unsigned long long samples = 0;
    for (int i = 0; i < 31; i++) {
        const unsigned char *r = header + 20 + 30 * i + 22;
        samples += 2ull * (unsigned(r[0]) << 8 | r[1]);
    }
    // The file stores every pattern up to the highest that the whole
    // 128-entry order table names, not only the played part of it.
    int highest = 0;
    for (int i = 0; i < 128; i++)
        highest = header[952 + i] > highest ? header[952 + i] : highest;
    const unsigned long long patterns = (highest + 1ull) * 64 * channels * 4;
    const unsigned long long whole = mod_header_bytes + patterns + samples;
    if (file_bytes < whole) {
        s.missing = whole - file_bytes;
        s.patterns_cut = file_bytes < mod_header_bytes + patterns;
    }
    return s;
}

module_shortfall module_file_shortfall(const char *name)
{
    try {
        const fd_closer f{open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
        struct stat st;
        if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
            return {};
        unsigned char header[mod_header_bytes];
        size_t got = 0;
        while (got < sizeof header) {
            const ssize_t n = read(f.fd, header + got, sizeof header - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        return mod_shortfall(header, got, (unsigned long long)st.st_size);
    } catch (...) {
        return {};
    }
}
