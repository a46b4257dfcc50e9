/* Reads a video file back through libavformat and libavcodec, the way a
 * player would, so that tests judge what a viewer gets rather than what the
 * writer meant to write.
 *
 *     media_file m;
 *     ASSERT_TRUE(read_media(path, m, [&](int n, const uint8_t *bgr0, int pitch) { ... }));
 *     m.video_pts_ms[n], m.samples (interleaved 16-bit stereo), m.video->color_range ...
 *
 * Every decoded picture is handed over as BGR0 bytes at the stream's own
 * size: copied as they are when the stream holds RGB, converted with the
 * stream's tagged matrix and range when it holds YUV.
 */
#ifndef QUELLBROOK_TEST_MEDIA_READ_H
#define QUELLBROOK_TEST_MEDIA_READ_H

#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct media_file {
    std::string format;  // the demuxer's name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    AVCodecParameters *video = nullptr, *audio = nullptr;  // owned here
    double video_duration_s = 0, audio_duration_s = 0;     // from the streams' headers
    double file_duration_s = 0;
    std::vector<int64_t> video_pts_ms;  // decoded pictures, in order
    int64_t last_packet_duration_ms = 0;
    AVPixelFormat decoded_pix_fmt = AV_PIX_FMT_NONE;
    double first_audio_s = 0;           // time of the first decoded sample
    std::vector<int16_t> samples;       // decoded audio, interleaved, 16-bit
    media_file() = default;
    media_file(const media_file &) = delete;
    ~media_file();
};

using picture_fn = std::function<void(int index, const uint8_t *bgr0, int pitch)>;

// False, with the reason on stderr, when the file cannot be opened or
// decoded.
bool read_media(const std::string &path, media_file &m, const picture_fn &each_picture = nullptr);

#endif
