/* Reads the screen dumps that xwd writes (ZPixmap, 24 or 32 bits per
 * pixel, TrueColor), as 0xRRGGBB per pixel.
 *
 *     xwd_image shot;
 *     if (read_xwd(bytes, &shot)) ... shot.at(x, y) ...
 *     write_xwd_png(shot, "/tmp/shot.png");
 *     save_screenshot(shot, "failed");   // QB_SCREENSHOT_DIR/failed.png, when set
 */
#ifndef QUELLBROOK_TEST_XWD_H
#define QUELLBROOK_TEST_XWD_H

#include <stdint.h>
#include <string>
#include <vector>

struct xwd_image {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[(size_t)y * w + x]; }
};

bool read_xwd(const std::string &bytes, xwd_image *out);

// The shot as an RGB PNG at path; false if it could not be written.
bool write_xwd_png(const xwd_image &shot, const std::string &path);

// Into QB_SCREENSHOT_DIR, when it is set, as name.png: what a case saw,
// kept for a look afterwards. Nothing for an empty shot.
void save_screenshot(const xwd_image &shot, const std::string &name);

#endif
