/*
 * Turns a song held in memory into the bytes of a module in two stages: the song is checked first,
 * then header, patterns and sample data are appended in one pass. The second stage narrows values
 * without checks of its own, so it relies on the first having passed. A refusal returns the vector
 * before anything was appended, and that emptiness is how a caller tells failure from success.
 */
#include "mod_format.h"

const uint16_t mod_periods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

// Fields have a fixed size: short text is padded with zeros, longer text is cut without an error,
// and text of exactly `width` gets no terminator.
static void put_text(std::vector<uint8_t> &out, const std::string &s, size_t width)
{
    for (size_t i = 0; i < width; i++)
        out.push_back(i < s.size() ? (uint8_t)s[i] : 0);
}

// High byte first: 428 (0x01ac) goes out as 01 ac. Bits above the low 16 are dropped.
static void put_word(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

static bool sample_fits(const ModSample &s)
{
    // Lengths are stored as 16-bit counts of two-byte words, hence even and at most 131070 bytes.
    size_t n = s.data.size();
    if (n % 2 || n > 2 * 65535u || s.volume > 64)
        return false;
    if (s.loop_len == 0)
        return s.loop_start == 0;
    // A loop of 2 bytes is refused because its stored length, one word, is the mark for "no loop".
    return s.loop_start % 2 == 0 && s.loop_len % 2 == 0 && s.loop_len >= 4 &&
           (size_t)s.loop_start + s.loop_len <= n;
}

static bool cell_fits(const ModCell &c, size_t nsamples)
{
    if (c.sample > nsamples || c.effect > 15)
        return false;
    if (c.period == 0)
        return true;
    for (uint16_t p : mod_periods)
        if (p == c.period)
            return true;
    return false;
}

std::vector<uint8_t> encode_mod(const ModSong &song)
{
    std::vector<uint8_t> out;
    // "M.K." allows 64 patterns; the order table holds 128 positions.
    if (song.samples.size() > mod_max_samples || song.orders.empty() ||
        song.orders.size() > 128 || song.patterns.empty() || song.patterns.size() > 64)
        return out;
    for (const ModSample &s : song.samples)
        if (!sample_fits(s))
            return out;
    for (const ModPattern &p : song.patterns)
        for (const ModCell &c : p)
            if (!cell_fits(c, song.samples.size()))
                return out;
    // Players count the patterns from the highest order entry, so each
    // pattern must be played somewhere or the sample data would be misread.
    size_t highest = 0;
    for (uint8_t o : song.orders)
        highest = o > highest ? o : highest;
    if (highest + 1 != song.patterns.size())
        return out;

    put_text(out, song.title, 20);
    for (size_t i = 0; i < mod_max_samples; i++) {
        ModSample empty;
        const ModSample &s = i < song.samples.size() ? song.samples[i] : empty;
        put_text(out, s.name, 22);
        put_word(out, (uint32_t)(s.data.size() / 2));
        out.push_back(0);  // finetune
        out.push_back(s.volume);
        // A one-shot sample still names a one-word loop: that is how
        // ProTracker marks "no loop".
        put_word(out, s.loop_start / 2);
        put_word(out, s.loop_len ? s.loop_len / 2 : 1);
    }
    out.push_back((uint8_t)song.orders.size());
    out.push_back(127);
    for (size_t i = 0; i < 128; i++)
        out.push_back(i < song.orders.size() ? song.orders[i] : 0);
    put_text(out, "M.K.", 4);

    for (const ModPattern &p : song.patterns)
        for (const ModCell &c : p) {
            // The sample number is split over two bytes: sample 17 (0x11), period 428 (0x1ac) and
            // effect 12 give 11 ac 1c, then the parameter. The nibbles cannot collide, since
            // cell_fits admits only table periods (at most 856, 0x358) and effects up to 15.
            out.push_back((uint8_t)((c.sample & 0xf0) | (c.period >> 8)));
            out.push_back((uint8_t)c.period);
            out.push_back((uint8_t)(((c.sample & 0x0f) << 4) | c.effect));
            out.push_back(c.param);
        }
    // Nothing separates the samples, so they must follow the order of the header slots, whose
    // lengths locate them.
    for (const ModSample &s : song.samples)
        for (int8_t v : s.data)
            out.push_back((uint8_t)v);
    return out;
}
