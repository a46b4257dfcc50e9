#include "module_file.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A bound on what is read, so that a name like /dev/zero ends in a refusal
// instead of eating all memory. Real modules stay far below it.
const size_t max_file_bytes = size_t(1) << 30;

bool read_whole_file(const char *name, std::vector<unsigned char> &data)
{
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(name, "rb"), std::fclose);
    if (!f)
        return false;
    unsigned char chunk[64 * 1024];
    for (;;) {
        size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        if (data.size() + n > max_file_bytes)
            return false;
        data.insert(data.end(), chunk, chunk + n);
        if (n < sizeof chunk)
            break;
    }
    // A directory opens fine on Linux and only fails here, on reading.
    return !std::ferror(f.get());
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
