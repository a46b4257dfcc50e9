// Turning a file name into a ready libopenmpt module, for sound.cpp.
#ifndef QUELLBROOK_MODULE_FILE_H
#define QUELLBROOK_MODULE_FILE_H

#include <libopenmpt/libopenmpt.h>

#include <stddef.h>

// The largest module file that is read: real modules, samples and all, stay
// within tens of megabytes.
const size_t max_module_file_bytes = size_t(64) << 20;

// The parsed module, set to loop forever; null when the file is not a
// regular file, is larger than the limit above, cannot be read, or
// libopenmpt does not take it. Never blocks on a FIFO or a device. Writes
// nothing to stderr, throws only std::bad_alloc.
openmpt_module *open_module_file(const char *name);

#endif
