/* A ProTracker module in memory, and its bytes on disk: 4 channels, 31
 * sample slots, "M.K." patterns of 64 rows.
 *
 *     ModSong song = ...;                       // samples, patterns, orders
 *     std::vector<uint8_t> bytes = encode_mod(song);
 *     if (bytes.empty()) ...                    // song does not fit the format
 */
#ifndef QUELLBROOK_MOD_FORMAT_H
#define QUELLBROOK_MOD_FORMAT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum { mod_channels = 4, mod_rows = 64, mod_max_samples = 31 };

// Amiga periods at finetune 0, C-1 (index 0) to B-3 (index 35).
extern const uint16_t mod_periods[36];

// Lengths and loop points in bytes; all even. loop_len 0: plays once.
struct ModSample {
    std::string name;
    std::vector<int8_t> data;
    uint32_t loop_start = 0, loop_len = 0;
    uint8_t volume = 64;
};

// period 0: no new note; sample 0: keep the channel's sample.
struct ModCell {
    uint16_t period = 0;
    uint8_t sample = 0, effect = 0, param = 0;
};

typedef std::array<ModCell, mod_rows * mod_channels> ModPattern;  // row-major

struct ModSong {
    std::string title;
    std::vector<ModSample> samples;  // slot 1 first
    std::vector<ModPattern> patterns;
    std::vector<uint8_t> orders;
};

// The file's bytes; empty when the song breaks a limit of the format.
std::vector<uint8_t> encode_mod(const ModSong &song);

#endif
