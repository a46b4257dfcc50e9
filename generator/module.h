/* The show's music: a 4-channel ProTracker module composed and written by
 * the generator, from samples it synthesises itself.
 *
 *     if (!write_module("show/badboy.mod")) ...   // false: could not write
 *
 * Deterministic: the same bytes on every run and every machine. The file is
 * written beside `path` under a temporary name and renamed into place, so a
 * failed run leaves the old file or none, never half a module.
 */
#ifndef QUELLBROOK_MODULE_H
#define QUELLBROOK_MODULE_H

bool write_module(const char *path);

#endif
