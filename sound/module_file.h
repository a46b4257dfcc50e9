// Turning a file name into a ready libopenmpt module, for sound.cpp, and
// telling whether a MOD file holds all that its header promises.
//
//     openmpt_module *mod = open_module_file("badboy.mod");
//     std::vector<unsigned char> bytes;  // the same checks, the bytes kept:
//     if (read_module_file("badboy.mod", bytes) && (mod = open_module_data(bytes))) ...
//     module_shortfall s = module_file_shortfall("badboy.mod");
//     if (s.missing) ...  // s.missing bytes cut off; s.patterns_cut too
#ifndef QUELLBROOK_MODULE_FILE_H
#define QUELLBROOK_MODULE_FILE_H

#include <libopenmpt/libopenmpt.h>

#include <stddef.h>

#include <vector>

// The largest module file that is read: real modules, samples and all, stay
// within tens of megabytes.
const size_t max_module_file_bytes = size_t(64) << 20;

// The parsed module, set to loop forever; null when the file is not a
// regular file, is larger than the limit above, cannot be read, or
// libopenmpt does not take it. Never blocks on a FIFO or a device. Writes
// nothing to stderr, throws only std::bad_alloc.
openmpt_module *open_module_file(const char *name);

// The two halves of the above, for a caller that keeps the bytes: the
// file's bytes, false (and data cleared) when it is no regular file, is
// larger than the limit, cannot be read or is empty; then those bytes
// parsed, set to loop forever. Throw only std::bad_alloc.
bool read_module_file(const char *name, std::vector<unsigned char> &data);
openmpt_module *open_module_data(const std::vector<unsigned char> &data);

// How much of a 31-sample MOD is missing: libopenmpt plays a file cut
// anywhere after its 1084-byte header without a word, the cut-off samples
// as silence. The header gives the sample lengths and, through the order
// table and the channel count of its signature ("M.K.", "8CHN", "16CH"...),
// the pattern data before them. missing is 0 for a whole file, for one
// shorter than the header, and for a file of any other format, which is
// not checked.
struct module_shortfall {
    unsigned long long missing = 0;  // bytes
    bool patterns_cut = false;       // the cut lies within the pattern data
};
module_shortfall mod_shortfall(const unsigned char *header, size_t header_bytes, unsigned long long file_bytes);

// The same for a file, read no further than its header; never blocks on a
// FIFO or a device (those count as whole). Throws nothing.
module_shortfall module_file_shortfall(const char *name);

#endif
