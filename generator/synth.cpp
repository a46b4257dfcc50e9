#include "synth.h"

namespace {

const double pi = 3.14159265358979323846;
const double drum_rate = 3546895.0 / 214;  // C-3 on a PAL Amiga

// sin(2*pi*t) for 0 <= t < 1. Our own polynomial, not libm's sin, so the
// bytes cannot change with the maths library; error below 1e-9.
double sin_turns(double t)
{
    double q = t * 4;
    int quadrant = (int)q;
    double f = q - quadrant;
    if (quadrant & 1)
        f = 1 - f;
    double x = f * (pi / 2), x2 = x * x;
    double s = x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72 *
               (1 - x2 / 110 * (1 - x2 / 156))))));
    return quadrant >= 2 ? -s : s;
}

// sin(2*pi*num/den), exactly periodic in num: the same remainder gives the
// same bits, which is what makes the loops seamless.
double sin_ratio(uint64_t num, uint64_t den)
{
    return sin_turns((double)(num % den) / (double)den);
}

// Uniform in [-1, 1); a plain LCG is plenty for audio noise.
double noise(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    return (int32_t)*state / 2147483648.0;
}

// Factor that, applied every sample, decays by e over `seconds`.
double decay(double seconds, double rate)
{
    return 1 - 1 / (seconds * rate);
}

double magnitude(double v)
{
    return v < 0 ? -v : v;
}

// Scales the wave to `peak` (of 127) and rounds half away from zero. Equal
// inputs give equal bytes, so a periodic wave stays periodic.
std::vector<int8_t> quantize(const std::vector<double> &wave, double peak)
{
    double top = 0;
    for (double v : wave)
        top = magnitude(v) > top ? magnitude(v) : top;
    double scale = top > 0 ? peak / top : 0;
    std::vector<int8_t> out(wave.size());
    for (size_t i = 0; i < wave.size(); i++) {
        double x = wave[i] * scale;
        out[i] = (int8_t)(x >= 0 ? (int)(x + 0.5) : -(int)(-x + 0.5));
    }
    return out;
}

const double full = 127;  // peak level: the top of a signed byte

// A sample played once: two zero bytes first (ProTracker's idle word), a
// short fade so the end cannot click, an even length.
ModSample one_shot(const char *name, std::vector<double> wave)
{
    size_t tail = wave.size() / 16;
    for (size_t i = 0; i < tail; i++)
        wave[wave.size() - 1 - i] *= (double)i / tail;
    wave.insert(wave.begin(), 2, 0.0);
    if (wave.size() % 2)
        wave.push_back(0);
    ModSample s;
    s.name = name;
    s.data = quantize(wave, full);
    return s;
}

// Sine swept down from about 176 Hz to 46 Hz, a noise click on top, a firm
// saturation for punch: the decaying body stays near the peak for longer,
// so the drum is loud for the level it peaks at.
std::vector<double> kick_wave(uint32_t seed, size_t n)
{
    std::vector<double> w(n);
    double phase = 0, sweep = 1, body = 1, click = 1, lp = 0;
    double k_sweep = decay(0.03, drum_rate), k_body = decay(0.17, drum_rate),
           k_click = decay(0.003, drum_rate);
    for (size_t i = 0; i < n; i++) {
        lp += 0.3 * (noise(&seed) - lp);
        double x = sin_turns(phase) * body + 0.5 * lp * click;
        w[i] = 4 * x / (1 + 3 * magnitude(x));
        phase += (46 + 130 * sweep) / drum_rate;
        if (phase >= 1)
            phase -= 1;
        sweep *= k_sweep;
        body *= k_body;
        click *= k_click;
    }
    return w;
}

// The sum of sawtooth partials 1..harmonics of a wave with `cycles` cycles
// every `period` samples, each weighted gain^(h-1)/h; zero and rising at
// i = 0. Band-limited, so nothing aliases when the sample plays. The upper
// partials come from the first by the Chebyshev recurrence, which depends
// on i only through i*cycles mod period: still exactly periodic.
double saw_at(uint64_t i, uint64_t cycles, uint64_t period, int harmonics, double gain)
{
    uint64_t n = i * cycles % period;
    double s1 = sin_ratio(n, period), twice_cos = 2 * sin_ratio(4 * n + period, 4 * period);
    double prev = 0, cur = s1, v = 0, g = 1;
    for (int h = 1; h <= harmonics; h++) {
        v += h % 2 ? g / h * cur : -g / h * cur;
        double next = twice_cos * cur - prev;
        prev = cur;
        cur = next;
        g *= gain;
    }
    return v;
}

}  // namespace

ModSample synth_kick(uint32_t seed)
{
    return one_shot("kick", kick_wave(seed, (size_t)(0.35 * drum_rate)));
}

// A two-tone drum head under bright, band-passed noise, saturated like the
// kick so that its body holds up against its attack.
ModSample synth_snare(uint32_t seed)
{
    size_t n = (size_t)(0.3 * drum_rate);
    std::vector<double> w(n);
    double p1 = 0, p2 = 0, sweep = 1, tone = 1, hiss = 1, prev = 0, lp = 0;
    double k_sweep = decay(0.02, drum_rate), k_tone = decay(0.045, drum_rate),
           k_hiss = decay(0.085, drum_rate);
    for (size_t i = 0; i < n; i++) {
        double white = noise(&seed);
        lp += 0.55 * (white - 0.6 * prev - lp);
        prev = white;
        double head = sin_turns(p1) + 0.5 * sin_turns(p2);
        double x = 0.6 * head * tone + 0.9 * lp * hiss;
        w[i] = x / (1 + 1.5 * magnitude(x));
        p1 += (175 + 30 * sweep) / drum_rate;
        p2 += 330 / drum_rate;
        if (p1 >= 1)
            p1 -= 1;
        if (p2 >= 1)
            p2 -= 1;
        sweep *= k_sweep;
        tone *= k_tone;
        hiss *= k_hiss;
    }
    return one_shot("snare", w);
}

// Noise differenced twice: only the hiss above a few kHz is left.
ModSample synth_hat(uint32_t seed, bool open)
{
    double seconds = open ? 0.5 : 0.1;
    size_t n = (size_t)(seconds * drum_rate);
    std::vector<double> w(n);
    double env = 1, k = decay(open ? 0.13 : 0.022, drum_rate), p1 = 0, p2 = 0;
    for (size_t i = 0; i < n; i++) {
        double white = noise(&seed);
        double d1 = white - p1, d2 = d1 - p2;
        p1 = white;
        p2 = d1;
        w[i] = d2 * env;
        env *= k;
    }
    return one_shot(open ? "open hat" : "hat", w);
}

ModSample synth_crash(uint32_t seed)
{
    size_t n = (size_t)(1.9 * drum_rate);
    std::vector<double> w = kick_wave(seed, n);
    double env = 1, k = decay(0.5, drum_rate), prev = 0, lp = 0;
    for (size_t i = 0; i < n; i++) {
        double white = noise(&seed);
        lp += 0.7 * (white - prev - lp);
        prev = white;
        w[i] = 0.8 * w[i] + 0.45 * lp * env;
        env *= k;
    }
    return one_shot("crash", w);
}

// Bright at the attack, the upper partials die away over 16 cycles; from
// there the wave is one fixed cycle, looped over two.
ModSample synth_bass()
{
    const uint64_t period = 128, attack = 16 * period, loop = 2 * period;
    std::vector<double> w(attack + loop);
    for (uint64_t i = 0; i < w.size(); i++) {
        double t = (double)(i < attack ? i : attack) / attack;
        double e = (1 - t) * (1 - t) * (1 - t);
        w[i] = e * saw_at(i, 1, period, 48, 1) + (1 - e) * saw_at(i, 1, period, 48, 0.78) +
               0.25 * sin_ratio(i, period);  // weight in the fundamental
    }
    ModSample s;
    s.name = "bass";
    s.data = quantize(w, full);
    s.loop_start = (uint32_t)attack;
    s.loop_len = (uint32_t)loop;
    return s;
}

// Three chord tones, each a pair of saws one cycle apart over the loop
// (a few cents either side), so the chord beats slowly. Every partial has
// whole cycles in the loop. Root 320 cycles (64 samples each); the third and
// fifth are the nearest whole counts to equal temperament (within 3 cents).
ModSample synth_pad(bool minor)
{
    const uint64_t loop = 20480, fade = 2400;
    const uint64_t tones[3] = {320, minor ? 381u : 403u, 479};
    std::vector<double> cycle(loop);
    for (uint64_t i = 0; i < loop; i++) {
        double v = 0;
        for (uint64_t tone : tones)
            for (uint64_t c = tone - 1; c <= tone + 1; c += 2) {
                int harmonics = (int)(0.4 * loop / c);
                v += saw_at(i, c, loop, harmonics < 24 ? harmonics : 24, 0.72);
            }
        cycle[i] = v;
    }
    // First a fade-in, then the loop: both the same wave, so the loop start
    // meets the fade's end without a seam.
    std::vector<double> w(2 * loop);
    for (uint64_t i = 0; i < loop; i++) {
        double t = i < fade ? (double)i / fade : 1;
        w[i] = cycle[i] * t * t * (3 - 2 * t);
        w[loop + i] = cycle[i];
    }
    ModSample s;
    s.name = minor ? "pad minor" : "pad major";
    s.data = quantize(w, full);
    s.loop_start = (uint32_t)loop;
    s.loop_len = (uint32_t)loop;
    return s;
}

// Two saws 255 and 257 cycles over the loop (7 cents either side of the
// note) over a triangle on the note itself: 32 samples a cycle.
ModSample synth_lead()
{
    const uint64_t loop = 8192;
    std::vector<double> w(loop);
    for (uint64_t i = 0; i < loop; i++) {
        double v = saw_at(i, 255, loop, 13, 0.92) + saw_at(i, 257, loop, 13, 0.92);
        for (int h = 1; h <= 13; h += 2) {
            double a = 1.2 / (h * h) * sin_ratio(i * 256 * h, loop);
            v += (h / 2) % 2 ? -a : a;
        }
        w[i] = v;
    }
    ModSample s;
    s.name = "lead";
    s.data = quantize(w, full);
    s.loop_start = 0;
    s.loop_len = (uint32_t)loop;
    return s;
}

// A saw whose upper partials die faster than the fundamental: bright at the
// pluck, round as it fades.
ModSample synth_pluck()
{
    const int harmonics = 14;
    const uint64_t period = 32, n = 6144;
    double env[harmonics + 1], k[harmonics + 1];
    for (int h = 1; h <= harmonics; h++) {
        env[h] = 1.0 / h;
        k[h] = 1 - (1 + 0.45 * (h - 1)) / 1800.0;
    }
    std::vector<double> w(n);
    for (uint64_t i = 0; i < n; i++) {
        double v = 0;
        for (int h = 1; h <= harmonics; h++) {
            double a = env[h] * sin_ratio(i * h, period);
            v += h % 2 ? a : -a;
            env[h] *= k[h];
        }
        w[i] = v;
    }
    return one_shot("pluck", w);
}
