/*
 * One call demuxes the file from start to end, sends each packet of the chosen video or audio
 * stream to its decoder and collects the frames at once. A picture leaves its time in the result
 * and goes to the callback; sound is appended as 16-bit samples. The handles of a read sit in one
 * struct whose destructor releases them on whichever path returns, while the stream parameters
 * belong to the result and outlive the read.
 */
#include "media_read.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

media_file::~media_file()
{
    avcodec_parameters_free(&video);
    avcodec_parameters_free(&audio);
}

// Always returns false, so a caller can print the reason and fail in one statement.
static bool report(const std::string &path, const char *what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    fprintf(stderr, "read_media: %s: %s: %s\n", path.c_str(), what, text);
    return false;
}

namespace {
// Members start null because a read can fail at any step; the library's free functions accept what
// was never made.
struct reader {
    AVFormatContext *fc = nullptr;
    AVCodecContext *vdec = nullptr, *adec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    SwsContext *sws = nullptr;
    std::vector<uint8_t> rgb;
    ~reader()
    {
        avcodec_free_context(&vdec);
        avcodec_free_context(&adec);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        sws_freeContext(sws);
        avformat_close_input(&fc);
    }
};
}

// The caller owns the result. Null means no decoder or a failed opening: avcodec_free_context also
// nulls c, so the one return at the end serves both outcomes.
static AVCodecContext *open_decoder(const AVStream *st)
{
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c)
        return nullptr;
    c->thread_count = 0;  // as many as the decoder can use
    if (avcodec_parameters_to_context(c, st->codecpar) < 0 || avcodec_open2(c, codec, nullptr) < 0)
        avcodec_free_context(&c);
    else
        c->pkt_timebase = st->time_base;
    return c;
}

static int sws_colorspace(AVColorSpace s)
{
    switch (s) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    default: return SWS_CS_DEFAULT;
    }
}

static void take_picture(reader &r, media_file &m, const AVStream *st, const picture_fn &each)
{
    const AVFrame *f = r.frame;
    m.decoded_pix_fmt = AVPixelFormat(f->format);
    const int64_t ts = f->best_effort_timestamp;
    // Stored before the callback runs, so video_pts_ms[index] is already there for it. Rescaling
    // rounds to the nearest millisecond: pts 2 at a time base of 1/30 gives 67.
    m.video_pts_ms.push_back(av_rescale_q(ts, st->time_base, AVRational{1, 1000}));
    if (!each)
        return;
    const int index = int(m.video_pts_ms.size()) - 1;
    // The decoder's own buffer is lent out, with a pitch that may exceed width * 4. It is valid
    // only during the callback, as drain drops the frame afterwards.
    if (f->format == AV_PIX_FMT_BGR0) {
        each(index, f->data[0], f->linesize[0]);
        return;
    }
    // Built from the first picture and kept: later ones are taken to share its size, format and
    // colour tags. They also share r.rgb, so each conversion overwrites the last.
    if (!r.sws) {
        r.sws = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                               AV_PIX_FMT_BGR0, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                               nullptr, nullptr);
        const int *coeffs = sws_getCoefficients(sws_colorspace(f->colorspace));
        // Source range follows the tag, output is full range; 0 and 1 << 16 leave brightness,
        // contrast and saturation unchanged (16.16 fixed point).
        sws_setColorspaceDetails(r.sws, coeffs, f->color_range == AVCOL_RANGE_JPEG, sws_getCoefficients(SWS_CS_DEFAULT),
                                 1, 0, 1 << 16, 1 << 16);
        r.rgb.resize(size_t(f->width) * f->height * 4);
    }
    uint8_t *dst[4] = {r.rgb.data(), nullptr, nullptr, nullptr};
    const int pitch[4] = {f->width * 4, 0, 0, 0};
    sws_scale(r.sws, f->data, f->linesize, 0, f->height, dst, pitch);
    each(index, r.rgb.data(), f->width * 4);
}

static void take_sound(const reader &r, media_file &m, const AVStream *st)
{
    const AVFrame *f = r.frame;
    // No samples yet marks the first frame; -1 stands for an unknown time.
    if (m.samples.empty())
        m.first_audio_s = f->best_effort_timestamp == AV_NOPTS_VALUE ? -1.0 : f->best_effort_timestamp * av_q2d(st->time_base);
    const int ch = f->ch_layout.nb_channels;
    for (int i = 0; i < f->nb_samples; i++) {
        for (int c = 0; c < ch; c++) {
            switch (f->format) {
            case AV_SAMPLE_FMT_S16:
                // Interleaved: all channels share data[0], so in stereo i = 3, c = 1 reads element
                // 7. The planar format below has one array per channel.
                m.samples.push_back(reinterpret_cast<const int16_t *>(f->data[0])[i * ch + c]);
                break;
            case AV_SAMPLE_FMT_FLTP: {
                const float x = reinterpret_cast<const float *>(f->data[c])[i];
                // Clamped before scaling, since 1.2 would become 39320 and not fit 16 bits.
                const float s = std::min(1.0f, std::max(-1.0f, x)) * 32767.0f;
                m.samples.push_back(int16_t(std::lround(s)));
                break;
            }
            default:
                break;
            }
        }
    }
}

static bool drain(reader &r, media_file &m, AVCodecContext *dec, const AVStream *st, const picture_fn &each)
{
    for (;;) {
        const int ret = avcodec_receive_frame(dec, r.frame);
        // A packet may yield no frame, one or several. EAGAIN asks for more input and EOF ends a
        // flush; neither is a failure.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0)
            return false;
        if (dec == r.vdec)
            take_picture(r, m, st, each);
        else
            take_sound(r, m, st);
        av_frame_unref(r.frame);
    }
}

// Pictures and samples are appended, so m should be fresh; after a failure it keeps what was
// gathered until then.
bool read_media(const std::string &path, media_file &m, const picture_fn &each)
{
    reader r;
    int ret = avformat_open_input(&r.fc, path.c_str(), nullptr, nullptr);
    if (ret < 0)
        return report(path, "opening", ret);
    ret = avformat_find_stream_info(r.fc, nullptr);
    if (ret < 0)
        return report(path, "stream info", ret);
    m.format = r.fc->iformat->name;
    m.file_duration_s = r.fc->duration == AV_NOPTS_VALUE ? 0 : r.fc->duration / double(AV_TIME_BASE);
    // Negative when the file has no such stream, which is not an error; no packet's stream_index
    // matches it below.
    const int vi = av_find_best_stream(r.fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int ai = av_find_best_stream(r.fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vi >= 0) {
        m.video = avcodec_parameters_alloc();
        avcodec_parameters_copy(m.video, r.fc->streams[vi]->codecpar);
        const AVStream *st = r.fc->streams[vi];
        m.video_duration_s = st->duration == AV_NOPTS_VALUE ? 0 : st->duration * av_q2d(st->time_base);
        r.vdec = open_decoder(st);
        if (!r.vdec)
            return report(path, "video decoder", AVERROR_DECODER_NOT_FOUND);
    }
    if (ai >= 0) {
        m.audio = avcodec_parameters_alloc();
        avcodec_parameters_copy(m.audio, r.fc->streams[ai]->codecpar);
        const AVStream *st = r.fc->streams[ai];
        m.audio_duration_s = st->duration == AV_NOPTS_VALUE ? 0 : st->duration * av_q2d(st->time_base);
        r.adec = open_decoder(st);
        if (!r.adec)
            return report(path, "audio decoder", AVERROR_DECODER_NOT_FOUND);
    }
    r.frame = av_frame_alloc();
    r.pkt = av_packet_alloc();
    while ((ret = av_read_frame(r.fc, r.pkt)) >= 0) {
        AVCodecContext *dec = r.pkt->stream_index == vi ? r.vdec : r.pkt->stream_index == ai ? r.adec : nullptr;
        if (dec) {
            const AVStream *st = r.fc->streams[r.pkt->stream_index];
            if (dec == r.vdec)
                m.last_packet_duration_ms = av_rescale_q(r.pkt->duration, st->time_base, AVRational{1, 1000});
            // Emptying the decoder after every packet leaves it ready to accept the next one.
            if (avcodec_send_packet(dec, r.pkt) < 0 || !drain(r, m, dec, st, each)) {
                av_packet_unref(r.pkt);
                return report(path, "decoding", AVERROR_INVALIDDATA);
            }
        }
        av_packet_unref(r.pkt);
    }
    // av_read_frame returns a negative code for the end and for errors alike.
    if (ret != AVERROR_EOF)
        return report(path, "reading", ret);
    for (AVCodecContext *dec : {r.vdec, r.adec}) {
        if (!dec)
            continue;
        const AVStream *st = r.fc->streams[dec == r.vdec ? vi : ai];
        // A null packet starts the flush: frames held back, for reordering for instance, come out
        // now.
        avcodec_send_packet(dec, nullptr);
        if (!drain(r, m, dec, st, each))
            return report(path, "decoding the end", AVERROR_INVALIDDATA);
    }
    return true;
}
