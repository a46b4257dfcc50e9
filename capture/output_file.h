/* The capture's OUTPUT, written so that it appears only complete: every
 * byte goes to a temporary file beside it, renamed over it at the end in
 * one step, with the access of the file it replaces. Where the file system
 * takes unnamed files (O_TMPFILE) the file has no name until it is
 * finished, so nothing is left even after SIGKILL; elsewhere it is a
 * hidden file, which a failure or a signal that can be caught removes.
 *
 *     const std::string folder = folder_of(output), base = ...;
 *     if (!check_output(output, folder) || !open_output_folder(folder))
 *         return 1;                            // before anything is composed
 *     catch_ending_signals();
 *     bool unnamed; std::string url;
 *     const int fd = create_temp_file(folder, base, unnamed, url);  // FFmpeg writes url
 *     ...
 *     keep_access(fd, output);
 *     if (!put_in_place(fd, unnamed, base, why))
 *         drop_temp_file();                    // as on any failure
 */
#ifndef QUELLBROOK_CAPTURE_OUTPUT_FILE_H
#define QUELLBROOK_CAPTURE_OUTPUT_FILE_H

#include <string>

// The folder of a path as written: "." for a bare name, "/" for the root.
std::string folder_of(const std::string &path);

// The folder exists and takes new files; an existing OUTPUT is a regular
// file that this user may replace. Says why not on stderr.
bool check_output(const std::string &output, const std::string &folder);

// Opens the folder that the temporary file and OUTPUT go into; false with
// errno set.
bool open_output_folder(const std::string &folder);

// A signal that ends the process removes the temporary file first.
void catch_ending_signals();

// The file the encoders write: its descriptor, whether it is unnamed, and
// the name FFmpeg opens it by. -1 with errno set.
int create_temp_file(const std::string &folder, const std::string &base, bool &unnamed, std::string &url);

// The access of the OUTPUT being replaced, never wider, given to fd.
void keep_access(int fd, const std::string &output);

// The finished file under OUTPUT's name, in one step.
bool put_in_place(int fd, bool unnamed, const std::string &base, std::string &why);

// Removes the temporary file, if it has a name.
void drop_temp_file();

#endif
