#include "images.h"

#include <stddef.h>

#include "lettering.h"

namespace {

struct message {
    text_line lines[4];
    int count;
};

// In the order the show puts them up: the title, what the show is, the
// greetings, and the closing line.
const message messages[text_count] = {
    {{{"QUELLBROOK", 84, 200}, {"a self-running show", 34, 262}}, 2},
    {{{"a tunnel", 56, 150}, {"a landscape", 56, 215}, {"a four-channel tune", 46, 280}}, 3},
    {{{"the hills are", 52, 150}, {"raised anew", 52, 215}, {"every frame", 52, 280}}, 3},
    {{{"five moods:", 52, 120}, {"day, dusk, neon,", 46, 190}, {"autumn, ice", 46, 255}}, 3},
    {{{"greetings", 64, 165}, {"to all who make", 44, 230}, {"pictures from numbers", 38, 285}}, 3},
    {{{"greetings to the", 44, 130}, {"trackers, the", 44, 190}, {"pixel pushers and", 44, 250},
      {"the night owls", 44, 310}}, 4},
    {{{"no keys needed:", 48, 150}, {"it runs itself", 48, 215}, {"to the end", 48, 280}}, 3},
    {{{"every pixel and", 46, 150}, {"every note made", 46, 215}, {"from code alone", 46, 280}}, 3},
    {{{"thanks for", 60, 160}, {"watching", 60, 230}, {"QUELLBROOK 2026", 34, 290}}, 3},
};

// Levels the show reads from the second byte: at 0..91 the tunnel keeps
// its brightness, at 255 it goes black. The letters keep the tunnel at
// full light inside a black rim and a dark halo, over a tunnel dimmed to
// about two thirds, so they stay the brightest thing in the frame whatever
// the tunnel and the tint make of the rest.
constexpr double rim_width = 3.0;        // pixels of solid black around a letter
constexpr double halo_width = 9.0;       // pixels over which the halo fades into the dimmed tunnel
constexpr int background_level = 128;    // shade 198 of 256

uint8_t level_around(double distance)
{
    if (distance <= rim_width)
        return 255;
    const double t = (distance - rim_width) / halo_width;
    if (t >= 1)
        return background_level;
    const double fade = 1 - t * t * (3 - 2 * t);
    return (uint8_t)(background_level + (255 - background_level) * fade + 0.5);
}

}  // namespace

image make_text(int index, const char *font_path)
{
    const int w = 512, h = 384;
    const message &m = messages[index];
    std::vector<uint8_t> letters;
    if (!letter_lines(font_path, m.lines, m.count, w, h, 20, &letters))
        return image();
    const std::vector<double> distance = distance_to_letters(letters, w, h);
    image img = blank_image(w, h, 3);
    for (size_t i = 0; i < letters.size(); i++) {
        const uint8_t level = (uint8_t)(level_around(distance[i]) * (255 - letters[i]) / 255);
        // Grey, so the file looks like what it does; only the middle byte counts.
        img.pixels[i * 3] = img.pixels[i * 3 + 1] = img.pixels[i * 3 + 2] = level;
    }
    return img;
}
