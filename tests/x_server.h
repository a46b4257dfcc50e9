/* An X server of a test's own, and children that end with the test.
 *
 *     int number;
 *     const child_process server{start_x_server(&number, "640x480x24")};
 *     ASSERT_GT(server.pid, 0);   // DISPLAY=":" + number
 */
#ifndef QUELLBROOK_TEST_X_SERVER_H
#define QUELLBROOK_TEST_X_SERVER_H

#include <sys/types.h>

// Starts Xvfb with one screen of that geometry on a display number it picks
// itself; returns its pid, or -1.
pid_t start_x_server(int *display, const char *geometry);

// Ends a child when the test leaves, also through a failed assertion: an X
// server left running would hold ctest's output open and hang the run.
struct child_process {
    pid_t pid;
    ~child_process();
};

#endif
