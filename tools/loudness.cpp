// quellbrook-loudness: plays a module the way the show does (libopenmpt's
// default settings, 44.1 kHz stereo float), measures it with an EBU R128
// meter and prints the whole song's loudness, loudness range and peaks, and
// the figures of every 10-second section. With a second argument it also
// draws the sonogram of the render as a PNG.
//
//     quellbrook-loudness build/show/badboy.mod [music.png]

#include <stdio.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "module_loudness.h"
#include "png_write.h"
#include "sonogram.h"

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s MODULE [SONOGRAM.png]\n", argc > 0 ? argv[0] : "quellbrook-loudness");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
    const int rate = 44100;
    const std::vector<float> pcm = render_module(bytes, rate);
    if (pcm.empty()) {
        fprintf(stderr, "quellbrook-loudness: %s: not a module libopenmpt plays\n", argv[1]);
        return 1;
    }
    const Loudness l = measure_loudness(pcm, rate);
    if (!l.ok) {
        fprintf(stderr, "quellbrook-loudness: the meter failed\n");
        return 1;
    }
    float largest = 0;
    for (float v : pcm)
        largest = v > largest ? v : -v > largest ? -v : largest;
    printf("%s: %.2f s\n", argv[1], pcm.size() / 2.0 / rate);
    printf("integrated %.1f LUFS, range %.1f LU, true peak %.1f dBTP, sample peak %.1f dBFS (largest |x| %.4f)\n",
           l.integrated, l.range, l.true_peak, l.sample_peak, largest);
    printf("section    loudness  max short-term  max momentary  true peak\n");
    for (const SectionLoudness &s : l.sections)
        printf("%3.0f-%3.0f s  %6.1f    %6.1f          %6.1f         %6.1f\n", s.start_s, s.start_s + 10,
               s.loudness, s.max_shortterm, s.max_momentary, s.true_peak);
    if (argc == 3) {
        const Sonogram s = draw_sonogram(pcm, rate);
        if (!write_png(argv[2], s.w, s.h, 3, s.rgb.data(), (size_t)s.w * 3)) {
            fprintf(stderr, "quellbrook-loudness: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    return 0;
}
