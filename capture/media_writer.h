// Encoding the captured show into a file through FFmpeg's libraries: the
// screens as video, the rendered module as audio, in one container.
//
//     std::string err;
//     const AVOutputFormat *fmt = container_for("show.mp4", lossless, err);
//     media_writer *w = open_media_writer(tmp_path, fmt, lossless, scale, err);
//     write_picture(w, bgr0, 640 * 4, n);          // frame n, shown from n x 33 ms
//     write_sound(w, samples, count);              // 16-bit stereo at 44.1 kHz
//     finish_media(w, err);                        // flush, index, close
//     close_media_writer(w);                       // always, also after a failure
//
// Default: H.264 (High, yuv420p, BT.709 limited range, CRF 18) and AAC-LC.
// Lossless: FFV1 holding the screen's RGB exactly, and FLAC.
// An animated WebP (.webp) is a silent preview: libwebp at its default
// quality, every picture 33 ms.
#ifndef QUELLBROOK_MEDIA_WRITER_H
#define QUELLBROOK_MEDIA_WRITER_H

#include <stdint.h>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "globals.h"  // screen_ms: every picture lasts one screen of show time

const int capture_width = 640, capture_height = 480;
const int capture_rate = 44100;

struct media_writer;

// The container that OUTPUT's extension names (as FFmpeg reads it), if it
// is one written and checked here and holds the chosen form with sound and
// picture both starting at 0: .mp4 and .mov the default form, .mkv the
// lossless one, .webp the preview. Otherwise null, with the reason in err.
const AVOutputFormat *container_for(const std::string &output, bool lossless, std::string &err);

// Sets up both encoders and opens path for writing. Null on failure, with
// the reason in err; nothing is left open then.
media_writer *open_media_writer(const std::string &path, const AVOutputFormat *fmt, bool lossless, int scale,
                                std::string &err);

// One 640x480 picture in BGR0 byte order (blue first, the fourth byte
// ignored), shown from index x 33 ms for 33 ms. False once writing failed.
bool write_picture(media_writer *w, const uint8_t *bgr0, int pitch, int64_t index, std::string &err);

// The next frames of interleaved 16-bit stereo at 44.1 kHz, the first
// belonging to the first picture; dropped by a preview. False once writing
// failed.
bool write_sound(media_writer *w, const int16_t *stereo, int frames, std::string &err);

// Drains both encoders, writes the index and closes the file, reporting
// any write error on the way. False on failure, with the reason in err.
bool finish_media(media_writer *w, std::string &err);

// Frees everything, closing the file if still open. Null is fine.
void close_media_writer(media_writer *w);

#endif
