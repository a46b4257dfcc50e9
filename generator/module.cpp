#include "module.h"

#include "compose.h"
#include "mod_format.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

namespace {

const uint32_t song_seed = 0x5eed0b0b;

// Written beside the target and renamed over it, so a reader sees the old
// file or the whole new one, never half of one; synced before the rename,
// so that a crash cannot leave the name on an empty file.
bool write_atomically(const char *path, const std::vector<uint8_t> &bytes)
{
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            ok = false;
        else
            done += (size_t)n;
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path) == 0;
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

}  // namespace

bool write_module(const char *path)
{
    if (!path)
        return false;
    try {
        std::vector<uint8_t> bytes = encode_mod(compose_song(song_seed));
        return !bytes.empty() && write_atomically(path, bytes);
    } catch (...) {
        return false;
    }
}
