// Turning a file name into a ready libopenmpt module, for sound.cpp.
#ifndef QUELLBROOK_MODULE_FILE_H
#define QUELLBROOK_MODULE_FILE_H

#include <libopenmpt/libopenmpt.h>

// The parsed module, set to loop forever; null when the file cannot be read
// or libopenmpt does not take it. Writes nothing to stderr, throws only
// std::bad_alloc.
openmpt_module *open_module_file(const char *name);

#endif
