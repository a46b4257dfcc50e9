#include "compose.h"
#include "synth.h"

namespace {

enum { KICK = 1, SNARE, HAT, OPEN_HAT, CRASH, BASS, PAD_MINOR, PAD_MAJOR, LEAD, PLUCK };

// Amiga panning puts channels 0 and 3 left, 1 and 2 right: drums and pad on
// one side, bass and melody on the other.
enum { DRUMS, LOW, HIGH, CHORDS };

enum { VIBRATO = 0x4, VOLUME = 0xc, SPEED = 0xf };

const int C3 = 24;  // note index of C-3, where the drums play

struct Chord {
    int root;  // pitch class, 0 = C
    bool minor;
};

const Chord verse[4] = {{9, true}, {5, false}, {0, false}, {7, false}};   // Am F C G
const Chord bridge[4] = {{5, false}, {7, false}, {4, true}, {9, true}};  // F G Em Am

ModCell &at(ModPattern &p, int row, int ch)
{
    return p[row * mod_channels + ch];
}

// note: 0 = C-1 ... 35 = B-3. volume < 0: the sample's own.
void play(ModPattern &p, int row, int ch, int note, int sample, int volume = -1)
{
    ModCell &c = at(p, row, ch);
    c.period = mod_periods[note];
    c.sample = (uint8_t)sample;
    if (volume >= 0) {
        c.effect = VOLUME;
        c.param = (uint8_t)volume;
    }
}

void set_volume(ModPattern &p, int row, int ch, int volume)
{
    ModCell &c = at(p, row, ch);
    c.effect = VOLUME;
    c.param = (uint8_t)volume;
}

// Linear from v0 at row `from` to v1 at row `to`.
int ramp(int row, int from, int to, int v0, int v1)
{
    return v0 + (v1 - v0) * (row - from) / (to - from);
}

// Notes already written in rows from..to get volumes rising or falling
// between v0 and v1.
void shape(ModPattern &p, int ch, int from, int to, int v0, int v1)
{
    for (int row = from; row <= to; row++)
        if (at(p, row, ch).period)
            set_volume(p, row, ch, ramp(row, from, to, v0, v1));
}

// Every row from..to gets a volume, notes or not: a fade.
void fade(ModPattern &p, int ch, int from, int to, int v0, int v1)
{
    for (int row = from; row <= to; row++)
        set_volume(p, row, ch, ramp(row, from, to, v0, v1));
}

// Where the chord sits for each part: pad roots F3..E4, bass roots E1..D#2,
// arpeggios from the root in A4's octave.
int pad_note(Chord c) { return c.root >= 5 ? 12 + c.root : 24 + c.root; }
int bass_note(Chord c) { return c.root >= 4 ? c.root : 12 + c.root; }
int third(Chord c) { return c.minor ? 3 : 4; }

// One character a row: K kick, S snare, s soft snare, h hat, i soft hat,
// H open hat, X crash, '.' nothing.
void drums(ModPattern &p, int bar, const char *line)
{
    for (int i = 0; i < 16 && line[i]; i++) {
        int row = bar * 16 + i;
        switch (line[i]) {
        case 'K': play(p, row, DRUMS, C3, KICK); break;
        case 'S': play(p, row, DRUMS, C3, SNARE); break;
        case 's': play(p, row, DRUMS, C3, SNARE, 31); break;
        case 'h': play(p, row, DRUMS, C3, HAT); break;
        case 'i': play(p, row, DRUMS, C3, HAT, 32); break;
        case 'H': play(p, row, DRUMS, C3, OPEN_HAT); break;
        case 'X': play(p, row, DRUMS, C3, CRASH); break;
        }
    }
}

// One character a row over the bar's chord: R root, O octave, F fifth,
// ^ silence, '.' the note goes on.
void bass(ModPattern &p, int bar, Chord chord, const char *line)
{
    int root = bass_note(chord);
    for (int i = 0; i < 16 && line[i]; i++) {
        int row = bar * 16 + i;
        switch (line[i]) {
        case 'R': play(p, row, LOW, root, BASS); break;
        case 'O': play(p, row, LOW, root + 12, BASS); break;
        case 'F': play(p, row, LOW, root + 7, BASS); break;
        case '^': set_volume(p, row, LOW, 0); break;
        }
    }
}

void pads(ModPattern &p, const Chord *chords, int volume)
{
    for (int bar = 0; bar < 4; bar++)
        play(p, bar * 16, CHORDS, pad_note(chords[bar]),
             chords[bar].minor ? PAD_MINOR : PAD_MAJOR, volume);
}

// Plucked chord tones, one every `step` rows, swelling from v0 to v1.
void arpeggio(ModPattern &p, const Chord *chords, int step, int v0, int v1)
{
    static const int order[8] = {0, 1, 2, 3, 2, 1, 2, 3};
    for (int row = 0; row < 64; row += step) {
        Chord c = chords[row / 16];
        int tones[4] = {0, third(c), 7, 12};
        int accent = row % 4 == 0 ? 6 : 0;
        play(p, row, HIGH, 12 + c.root + tones[order[(row / step) % 8]], PLUCK,
             ramp(row, 0, 63, v0, v1) + accent);
    }
}

int parse_note(const char *s)
{
    static const int letter[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    return letter[s[0] - 'A'] + (s[1] == '#') + 12 * (s[2] - '1');
}

// Space-separated tokens, one a row: a note such as A-2 or C#3 on the lead,
// '.' the note goes on, '^' silence. Notes held for six rows or more get a
// gentle vibrato after their first three rows.
void melody(ModPattern &p, const char *text)
{
    int start = -1;
    int row = 0;
    auto end_note = [&](int end) {
        if (start >= 0 && end - start >= 6)
            for (int r = start + 3; r < end; r++)
                if (!at(p, r, HIGH).effect) {
                    at(p, r, HIGH).effect = VIBRATO;
                    at(p, r, HIGH).param = 0x33;
                }
        start = -1;
    };
    for (const char *s = text; *s && row < 64;) {
        if (*s == ' ') {
            s++;
            continue;
        }
        if (*s == '.') {
            s++;
        } else if (*s == '^') {
            end_note(row);
            set_volume(p, row, HIGH, 0);
            s++;
        } else {
            end_note(row);
            play(p, row, HIGH, parse_note(s), LEAD);
            start = row;
            s += 3;
        }
        row++;
    }
    end_note(64);
}

const char *const tune_a =
    "A-2 .   .   C-3 .   .   E-3 .   .   .   D-3 .   C-3 .   .   .   "
    "A-2 .   .   .   .   .   C-3 .   F-3 .   .   .   E-3 .   .   .   "
    "G-2 .   .   C-3 .   .   E-3 .   .   .   G-3 .   .   .   E-3 .   "
    "D-3 .   .   .   .   .   B-2 .   D-3 .   G-2 .   .   .   ^   .   ";
const char *const answer_a =
    "E-3 .   .   D-3 .   .   C-3 .   .   .   D-3 .   E-3 .   .   .   "
    "F-3 .   .   .   E-3 .   C-3 .   .   .   A-2 .   .   .   .   .   "
    "G-2 .   .   C-3 .   .   E-3 .   .   .   D-3 .   C-3 .   .   .   "
    "B-2 .   .   .   D-3 .   .   .   G-3 .   .   .   D-3 .   .   .   ";
const char *const tune_b =
    "E-3 .   .   .   A-3 .   .   .   G-3 .   E-3 .   C-3 .   .   .   "
    "F-3 .   .   .   E-3 .   C-3 .   A-2 .   .   .   .   .   .   .   "
    "G-3 .   .   .   E-3 .   G-3 .   A-3 .   .   .   G-3 .   .   .   "
    "B-3 .   .   .   A-3 .   G-3 .   D-3 .   .   .   .   .   ^   .   ";
const char *const answer_b =
    "C-3 .   E-3 .   A-3 .   .   .   B-3 .   A-3 .   E-3 .   .   .   "
    "F-3 .   .   .   A-3 .   .   .   G-3 .   F-3 .   E-3 .   .   .   "
    "E-3 .   .   .   G-3 .   .   .   C-3 .   D-3 .   E-3 .   .   .   "
    "D-3 .   .   .   .   .   .   .   B-2 .   .   .   D-3 .   .   .   ";
const char *const farewell =
    "A-3 .   .   .   .   .   .   .   E-3 .   .   .   .   .   .   .   "
    "C-3 .   .   .   .   .   .   .   B-2 .   .   .   .   .   .   .   "
    "A-2 .   .   .   .   .   .   .   .   .   .   .   .   .   .   .   "
    ".   .   .   .   .   .   .   .   .   .   .   .   .   .   .   .   ";

const char *const groove_a = "K.h.S.h.K.hKS.hi";
const char *const groove_b = "K.hiS.hiK.hKS.hH";
const char *const fill_a = "K.h.S.h.K.S.SsSS";
const char *const fill_b = "K.h.S.h.S.S.SSSS";
const char *const bass_a = "R..R.^O.R..R.^F.";
const char *const bass_b = "R.O^R.O^R.O^R.O^";

// Pad alone, then a plucked arpeggio; kick and bass come in at bar 3.
ModPattern intro()
{
    ModPattern p{};
    for (int bar = 0; bar < 4; bar++)
        play(p, bar * 16, CHORDS, pad_note(verse[bar]),
             verse[bar].minor ? PAD_MINOR : PAD_MAJOR, 40 + 6 * bar);
    arpeggio(p, verse, 2, 22, 37);
    drums(p, 2, "K.....i.......i.");
    drums(p, 3, "K.....i.K.....i.");
    bass(p, 2, verse[2], "R...............");
    bass(p, 3, verse[3], "R...............");
    shape(p, LOW, 32, 63, 34, 44);
    // Speed 6 at 96 BPM: a row lasts 0.15625 s, a pattern exactly 10 s.
    at(p, 0, DRUMS).effect = SPEED;
    at(p, 0, DRUMS).param = 6;
    at(p, 0, LOW).effect = SPEED;
    at(p, 0, LOW).param = 96;
    return p;
}

// Four to the floor under a busier arpeggio, a snare roll into the drop.
ModPattern build()
{
    ModPattern p{};
    pads(p, verse, 46);
    arpeggio(p, verse, 1, 24, 43);
    for (int bar = 0; bar < 3; bar++)
        drums(p, bar, "K.i.K.i.K.i.K.i.");
    drums(p, 3, "K.i.K.i.S.S.SSSS");
    shape(p, DRUMS, 56, 63, 42, 64);
    for (int bar = 0; bar < 4; bar++)
        bass(p, bar, verse[bar], "R^R^R^R^R^R^O^R^");
    return p;
}

ModPattern main_section(const char *tune, const char *groove, const char *fill,
                        const char *bassline, bool crash)
{
    ModPattern p{};
    pads(p, verse, 43);
    melody(p, tune);
    for (int bar = 0; bar < 4; bar++) {
        // After a crash no hat for a beat, to let the cymbal ring.
        drums(p, bar, bar == 3 ? fill : bar == 0 && crash ? "X...S...K.hKS.hi" : groove);
        bass(p, bar, verse[bar], bassline);
    }
    return p;
}

// No beat: pad, long bass notes and the arpeggio over F G Em Am; hats creep
// back in for the build.
ModPattern breakdown()
{
    ModPattern p{};
    pads(p, bridge, 59);
    arpeggio(p, bridge, 1, 33, 24);
    for (int bar = 0; bar < 4; bar++)
        bass(p, bar, bridge[bar], "R...............");
    shape(p, LOW, 0, 63, 40, 40);
    drums(p, 2, "i...i...i...i...");
    drums(p, 3, "i.i.i.i.i.i.iiii");
    shape(p, DRUMS, 32, 63, 18, 55);
    return p;
}

ModPattern build_again()
{
    ModPattern p{};
    pads(p, verse, 46);
    arpeggio(p, verse, 1, 28, 49);
    drums(p, 0, "K...K...K...K...");
    drums(p, 1, "K.i.K.i.K.i.K.i.");
    drums(p, 2, "K.S.K.S.K.S.K.S.");
    drums(p, 3, "SSSSSSSSSSSSSSSS");
    shape(p, DRUMS, 34, 63, 24, 64);
    bass(p, 0, verse[0], "R.......R.......");
    bass(p, 1, verse[1], "R.......R.......");
    bass(p, 2, verse[2], "R.R.R.R.R.R.R.R.");
    bass(p, 3, verse[3], "R.R.R.R.R.R.R.R.");
    return p;
}

// The G of the last section resolves to A minor: one crash, then everything
// fades out over the held chord, the last rows silent.
ModPattern ending()
{
    ModPattern p{};
    Chord home = verse[0];
    drums(p, 0, "X...............");
    play(p, 0, CHORDS, pad_note(home), PAD_MINOR);
    bass(p, 0, home, "R...............");
    melody(p, farewell);
    fade(p, CHORDS, 8, 58, 46, 0);
    fade(p, LOW, 8, 50, 50, 0);
    fade(p, HIGH, 8, 58, 52, 0);
    return p;
}

void instrument(ModSong *song, int slot, ModSample made, int volume)
{
    made.volume = (uint8_t)volume;
    song->samples[slot - 1] = made;
}

}  // namespace

ModSong compose_song(uint32_t seed)
{
    ModSong song;
    song.title = "badboy";
    song.samples.resize(PLUCK);  // the last slot
    // Kick and snare at full volume, everything else balanced against them:
    // the song measures about -14 LUFS with its true peak below -1 dBTP
    // (make loudness), as loud as the music it is heard next to.
    instrument(&song, KICK, synth_kick(seed), 64);
    instrument(&song, SNARE, synth_snare(seed + 1), 64);
    instrument(&song, HAT, synth_hat(seed + 2, false), 60);
    instrument(&song, OPEN_HAT, synth_hat(seed + 3, true), 55);
    instrument(&song, CRASH, synth_crash(seed + 4), 60);
    instrument(&song, BASS, synth_bass(), 50);
    instrument(&song, PAD_MINOR, synth_pad(true), 46);
    instrument(&song, PAD_MAJOR, synth_pad(false), 46);
    instrument(&song, LEAD, synth_lead(), 52);
    instrument(&song, PLUCK, synth_pluck(), 43);

    song.patterns = {
        intro(),
        build(),
        main_section(tune_a, groove_a, fill_a, bass_a, true),
        main_section(answer_a, groove_a, fill_a, bass_a, false),
        main_section(tune_b, groove_b, fill_a, bass_b, false),
        main_section(answer_b, groove_b, fill_b, bass_b, false),
        breakdown(),
        build_again(),
        main_section(tune_a, groove_b, fill_a, bass_b, true),
        main_section(tune_b, groove_b, fill_a, bass_b, false),
        main_section(answer_b, groove_a, fill_b, bass_a, false),
        ending(),
    };
    for (size_t i = 0; i < song.patterns.size(); i++)
        song.orders.push_back((uint8_t)i);
    return song;
}
