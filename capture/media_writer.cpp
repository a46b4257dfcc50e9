/*
 * Turns screen pictures and 16-bit stereo samples into one media file through FFmpeg: each goes to
 * its own encoder, and the packets of both meet in one interleaving muxer. container_for picks the
 * muxer from the file name, open_media_writer builds the encoders and writes the header,
 * write_picture and write_sound feed them, and finish_media drains them and writes the trailer.
 * The picture and sound paths share one packet and one muxer, so a writer must not be used by two
 * threads at once. Failures come back as false or null with the reason in err. close_media_writer
 * is still needed after finish_media, and after a failed write.
 */
#include "media_writer.h"

#include <string.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Everything starts null or false so that close_media_writer can take a writer abandoned halfway
// through opening. The streams vst and ast belong to oc and go with it; the other pointers are
// freed one by one. For a preview the audio members stay null, and sws exists only for H.264.
struct media_writer {
    AVFormatContext *oc = nullptr;
    AVCodecContext *venc = nullptr, *aenc = nullptr;
    AVStream *vst = nullptr, *ast = nullptr;
    AVFrame *vframe = nullptr, *aframe = nullptr;
    AVPacket *pkt = nullptr;
    SwsContext *sws = nullptr;  // default form: screen RGB to scaled yuv420p
    SwrContext *swr = nullptr;  // default form: 16-bit samples to AAC's planar float
    bool lossless = false;
    bool preview = false;  // an animated WebP: pictures only
    int scale = 1;
    // True from a successful avio_open until finish_media closes the file; it tells
    // close_media_writer whether the file is still to be closed.
    bool file_open = false;
    // Interleaved left and right, so two entries per sample frame, and never more than one encoder
    // frame's worth.
    std::vector<int16_t> pending;  // samples waiting for a whole audio frame
    int64_t next_sample = 0;       // pts of the next audio frame, in samples
};

static std::string av_error(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// Returns null with err set if the name or the pairing with lossless is refused. WebP is settled
// first because it carries no sound, so the codec check at the end does not apply to it.
const AVOutputFormat *container_for(const std::string &output, bool lossless, std::string &err)
{
    const AVCodecID video = lossless ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_H264;
    const AVCodecID audio = lossless ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC;
    const char *form = lossless ? "FFV1 video and FLAC audio (--lossless)" : "H.264 video and AAC audio";
    const char *hint = lossless ? "use .mkv" : "use .mp4 or .mov";
    const AVOutputFormat *fmt = av_guess_format(nullptr, output.c_str(), nullptr);
    if (fmt && !strcmp(fmt->name, "webp")) {
        if (!lossless)
            return fmt;
        err = output + ": an animated WebP preview is never lossless; use .mkv for --lossless";
        return nullptr;
    }
    // Only containers written and checked here: MP4, QuickTime, Matroska.
    const bool known = fmt && (!strcmp(fmt->name, "mp4") || !strcmp(fmt->name, "mov") ||
                               !strcmp(fmt->name, "matroska"));
    if (!known) {
        const size_t slash = output.rfind('/');
        const size_t dot = output.rfind('.');
        // A dot counts only after the last slash: "out.d/show" has no extension, while
        // "out.d/show.avi" has ".avi".
        const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        err = output + ": " +
              (has_ext ? "the extension " + output.substr(dot) + " names no container this tool writes"
                       : std::string("no extension to name the container")) +
              "; " + hint;
        return nullptr;
    }
    // AAC's encoder starts with 1024 samples of priming. MP4 and QuickTime
    // mark them to be skipped (an edit list); FFmpeg's Matroska writer has
    // no such mark for AAC and shifts every stream by 23 ms instead, the
    // picture too, so that the priming is heard first.
    if (!lossless && !strcmp(fmt->name, "matroska")) {
        err = output + ": Matroska here cannot start AAC sound with the first picture (the encoder's priming "
                       "would come first, and the picture 23 ms late); use .mp4 or .mov, or --lossless for .mkv";
        return nullptr;
    }
    // The query gives 1 for yes, 0 for no and a negative code for unknown; an unknown answer is
    // refused like a no.
    if (avformat_query_codec(fmt, video, FF_COMPLIANCE_NORMAL) != 1 ||
        avformat_query_codec(fmt, audio, FF_COMPLIANCE_NORMAL) != 1) {
        err = output + ": the " + fmt->long_name + " container cannot hold " + form + "; " + hint;
        return nullptr;
    }
    return fmt;
}

// Returns false so that a caller can set err and leave in one statement; open_media_writer, which
// returns a pointer, ignores the result.
static bool fail(std::string &err, const std::string &what, int code)
{
    err = what + ": " + av_error(code);
    return false;
}

static bool open_video(media_writer *w, std::string &err)
{
    // Encoders are looked up by name because one codec can have several, and the private options
    // set below belong to these particular ones.
    const char *name = w->lossless ? "ffv1" : w->preview ? "libwebp_anim" : "libx264";
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        err = std::string("this FFmpeg has no ") + name + " encoder";
        return false;
    }
    w->vst = avformat_new_stream(w->oc, nullptr);
    w->venc = avcodec_alloc_context3(codec);
    if (!w->vst || !w->venc)
        return fail(err, "video stream", AVERROR(ENOMEM));
    AVCodecContext *c = w->venc;
    c->width = capture_width * w->scale;
    c->height = capture_height * w->scale;
    // Times in ms: frame n starts at n x 33.
    c->time_base = AVRational{1, 1000};
    // A nominal rate of 1000/33, about 30.3 frames per second; the actual timing comes from each
    // picture's pts.
    c->framerate = AVRational{1000, screen_ms};
    w->vst->time_base = c->time_base;
    c->sample_aspect_ratio = AVRational{1, 1};
    if (w->preview) {
        // libwebp converts from RGB itself; the fourth byte is its alpha.
        c->pix_fmt = AV_PIX_FMT_RGB32;
    } else if (w->lossless) {
        // The screen's own RGB bytes: FFV1 keeps them exactly. Sliced, so
        // that both cores encode.
        c->pix_fmt = AV_PIX_FMT_BGR0;
        // Level 3 is the FFV1 version that has slices, which the two threads then share out among
        // themselves.
        c->level = 3;
        c->thread_count = 2;
        av_opt_set_int(c->priv_data, "slices", 4, 0);
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_IEC61966_2_1;
        // RGB here means that no colour matrix was applied. These four values only label the
        // pixels and change none of them.
        c->colorspace = AVCOL_SPC_RGB;
        c->color_range = AVCOL_RANGE_JPEG;
    } else {
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->profile = FF_PROFILE_H264_HIGH;
        av_opt_set(c->priv_data, "profile", "high", 0);
        av_opt_set(c->priv_data, "preset", "superfast", 0);
        // Constant quality rather than a fixed bit rate, so the file size follows the content.
        av_opt_set(c->priv_data, "crf", "18", 0);
        // Tagged as the conversion below converts.
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
    }
    // Such containers keep the codec's setup data in their header instead of in the stream. The
    // flag has to be set before avcodec_open2, which produces that data.
    if (w->oc->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0)
        return fail(err, std::string("opening the ") + codec->name + " encoder", ret);
    // Copied only after opening, when the encoder has settled its setup data; the muxer writes its
    // header from this copy.
    ret = avcodec_parameters_from_context(w->vst->codecpar, c);
    if (ret < 0)
        return fail(err, "video stream parameters", ret);

    w->vframe = av_frame_alloc();
    if (!w->vframe)
        return fail(err, "video frame", AVERROR(ENOMEM));
    w->vframe->format = c->pix_fmt;
    w->vframe->width = c->width;
    w->vframe->height = c->height;
    w->vframe->color_primaries = c->color_primaries;
    w->vframe->color_trc = c->color_trc;
    w->vframe->colorspace = c->colorspace;
    w->vframe->color_range = c->color_range;
    // Needs the format and size set above. FFmpeg chooses the alignment, so a row may be longer
    // than its pixels, and writers must step by linesize.
    ret = av_frame_get_buffer(w->vframe, 0);
    if (ret < 0)
        return fail(err, "video frame", ret);

    if (!w->lossless && !w->preview) {
        // Nearest neighbour: at scale 2 every screen pixel becomes one whole
        // 2x2 block. Chroma is taken from every screen pixel, not from
        // averaged pairs, so no block bleeds into its neighbour.
        w->sws = sws_getContext(capture_width, capture_height, AV_PIX_FMT_BGR0, c->width, c->height,
                                AV_PIX_FMT_YUV420P, SWS_POINT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND,
                                nullptr, nullptr, nullptr);
        if (!w->sws) {
            err = "cannot set up the colour conversion";
            return false;
        }
        // Full-range RGB in, BT.709 at limited range out.
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // The 1 marks full range in, the 0 limited range out: white goes from 255 to luma 235,
        // black from 0 to 16. Brightness 0 and the two 1 << 16, which are 1.0 in 16.16 fixed
        // point, leave the picture otherwise unchanged.
        sws_setColorspaceDetails(w->sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, bt709, 0, 0, 1 << 16,
                                 1 << 16);
    }
    return true;
}

static bool open_audio(media_writer *w, std::string &err)
{
    const AVCodec *codec = avcodec_find_encoder(w->lossless ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
    if (!codec) {
        err = w->lossless ? "this FFmpeg has no FLAC encoder" : "this FFmpeg has no AAC encoder";
        return false;
    }
    w->ast = avformat_new_stream(w->oc, nullptr);
    w->aenc = avcodec_alloc_context3(codec);
    if (!w->ast || !w->aenc)
        return fail(err, "audio stream", AVERROR(ENOMEM));
    AVCodecContext *c = w->aenc;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&c->ch_layout, &stereo);
    c->sample_rate = capture_rate;
    // One tick per sample, so next_sample can serve as a pts without conversion.
    c->time_base = AVRational{1, capture_rate};
    w->ast->time_base = c->time_base;
    if (w->lossless) {
        // FLAC takes the interleaved 16-bit samples as they come, so this path needs no converter.
        c->sample_fmt = AV_SAMPLE_FMT_S16;
    } else {
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->profile = FF_PROFILE_AAC_LOW;
        c->bit_rate = 256000;
    }
    if (w->oc->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0)
        return fail(err, std::string("opening the ") + codec->name + " encoder", ret);
    // The encoder's start-up delay (AAC's priming samples) travels with the
    // stream, so the muxer writes it as an edit list or codec delay and a
    // player starts the sound with the first picture.
    ret = avcodec_parameters_from_context(w->ast->codecpar, c);
    if (ret < 0)
        return fail(err, "audio stream parameters", ret);

    w->aframe = av_frame_alloc();
    if (!w->aframe)
        return fail(err, "audio frame", AVERROR(ENOMEM));
    w->aframe->format = c->sample_fmt;
    av_channel_layout_copy(&w->aframe->ch_layout, &c->ch_layout);
    w->aframe->sample_rate = c->sample_rate;
    // frame_size is known only once the encoder is open; 4096 stands in when it sets none.
    // write_sound works out the same size again, and the two must agree, or flush_samples would
    // write past this frame's buffer.
    w->aframe->nb_samples = c->frame_size > 0 ? c->frame_size : 4096;
    ret = av_frame_get_buffer(w->aframe, 0);
    if (ret < 0)
        return fail(err, "audio frame", ret);
    w->pending.reserve(2 * size_t(w->aframe->nb_samples));

    if (!w->lossless) {
        // Output parameters come first, then input. The rate is the same on both sides, so only
        // the sample format changes and nothing is held back for resampling; flush_samples relies
        // on getting as many samples out as it puts in.
        ret = swr_alloc_set_opts2(&w->swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &stereo,
                                  AV_SAMPLE_FMT_S16, capture_rate, 0, nullptr);
        if (ret >= 0)
            ret = swr_init(w->swr);
        if (ret < 0)
            return fail(err, "sample conversion", ret);
    }
    return true;
}

// On success the caller owns the writer and must pass it to close_media_writer; on failure
// everything is already freed and err is set. The encoders are opened before the file, so a
// missing encoder is reported before path is touched, and before the header, which describes them.
media_writer *open_media_writer(const std::string &path, const AVOutputFormat *fmt, bool lossless, int scale,
                                std::string &err)
{
    media_writer *w = new media_writer;
    w->lossless = lossless;
    w->preview = !strcmp(fmt->name, "webp");
    w->scale = scale;
    int ret = avformat_alloc_output_context2(&w->oc, fmt, nullptr, path.c_str());
    w->pkt = av_packet_alloc();
    if (ret < 0 || !w->oc || !w->pkt) {
        fail(err, "output context", ret < 0 ? ret : AVERROR(ENOMEM));
        close_media_writer(w);
        return nullptr;
    }
    // Video first makes the picture stream 0 and the sound stream 1.
    if (!open_video(w, err) || (!w->preview && !open_audio(w, err))) {
        close_media_writer(w);
        return nullptr;
    }
    ret = avio_open(&w->oc->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        fail(err, path, ret);
        close_media_writer(w);
        return nullptr;
    }
    w->file_open = true;
    AVDictionary *opts = nullptr;
    // The index goes to the front once everything is written, so that the
    // file plays while it downloads.
    if (!strcmp(fmt->name, "mp4") || !strcmp(fmt->name, "mov"))
        av_dict_set(&opts, "movflags", "+faststart", 0);
    // A preview loops for as long as it is on the page.
    if (w->preview)
        av_dict_set(&opts, "loop", "0", 0);
    // The muxer may replace each stream's time_base here, which is why encode rescales every
    // packet. Options it did not use stay in opts, to be freed below.
    ret = avformat_write_header(w->oc, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        fail(err, "writing the header", ret);
        close_media_writer(w);
        return nullptr;
    }
    return w;
}

// Sends one frame (null: the end) to an encoder and writes what comes out.
static bool encode(media_writer *w, AVCodecContext *c, AVStream *st, AVFrame *frame, std::string &err)
{
    // A null frame starts draining, after which the encoder takes no more frames. Since the loop
    // below empties the encoder after each frame, it has room for the next.
    int ret = avcodec_send_frame(c, frame);
    if (ret < 0)
        return fail(err, std::string("encoding with ") + c->codec->name, ret);
    for (;;) {
        ret = avcodec_receive_packet(c, w->pkt);
        // Both are normal ends: EAGAIN means that the encoder wants more input before it gives
        // another packet, EOF that draining is complete. One frame in may therefore yield no
        // packet, or several.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0)
            return fail(err, std::string("encoding with ") + c->codec->name, ret);
        // Every picture lasts 33 ms, the last one too.
        if (c == w->venc && w->pkt->duration == 0)
            w->pkt->duration = screen_ms;
        // From the encoder's ticks to the stream's: if the muxer chose 1/16000, a time of 33 ms
        // becomes 528.
        av_packet_rescale_ts(w->pkt, c->time_base, st->time_base);
        w->pkt->stream_index = st->index;
        // Takes over the packet's data and leaves pkt blank for the next round. The muxer holds
        // packets back until it can order the streams by time, so feeding sound and picture far
        // apart costs memory.
        ret = av_interleaved_write_frame(w->oc, w->pkt);
        if (ret < 0)
            return fail(err, "writing the file", ret);
    }
}

// Nearest neighbour on whole pixels; opaque sets the fourth byte to 255.
static void upscale_rgb(const uint8_t *src, int pitch, int scale, bool opaque, AVFrame *f)
{
    // In a little-endian word the top byte is the fourth in memory. WebP reads it as alpha, so it
    // is forced to 255 whatever the source holds there.
    const uint32_t alpha = opaque ? 0xff000000u : 0;
    for (int y = 0; y < capture_height * scale; y++) {
        // Integer division repeats source rows: at scale 2, output rows 0 and 1 read row 0, and
        // rows 2 and 3 read row 1.
        const uint32_t *in = reinterpret_cast<const uint32_t *>(src + size_t(y / scale) * pitch);
        uint32_t *out = reinterpret_cast<uint32_t *>(f->data[0] + size_t(y) * f->linesize[0]);
        // Nothing to change, so the row is copied whole; row by row, because pitch and linesize
        // may differ.
        if (scale == 1 && !opaque) {
            memcpy(out, in, capture_width * 4);
            continue;
        }
        for (int x = 0; x < capture_width; x++)
            for (int k = 0; k < scale; k++)
                *out++ = in[x] | alpha;
    }
}

// index counts written pictures from 0 and must rise from call to call. The pixels are copied or
// converted into vframe before encoding, so the caller may reuse bgr0 as soon as this returns, as
// encode_frames does with its ring slots.
bool write_picture(media_writer *w, const uint8_t *bgr0, int pitch, int64_t index, std::string &err)
{
    // The encoder may still hold a reference to the last picture's buffer; in that case vframe
    // gets a new one instead of overwriting it.
    int ret = av_frame_make_writable(w->vframe);
    if (ret < 0)
        return fail(err, "video frame", ret);
    if (w->lossless || w->preview) {
        upscale_rgb(bgr0, pitch, w->scale, w->preview, w->vframe);
    } else {
        const uint8_t *src[4] = {bgr0, nullptr, nullptr, nullptr};
        const int stride[4] = {pitch, 0, 0, 0};
        sws_scale(w->sws, src, stride, 0, capture_height, w->vframe->data, w->vframe->linesize);
    }
    // In ms, the encoder's time base: index 3 starts at 99.
    w->vframe->pts = index * screen_ms;
    return encode(w, w->venc, w->vst, w->vframe, err);
}

// Encodes the pending samples as one frame, short only at the end.
static bool flush_samples(media_writer *w, std::string &err)
{
    const int n = int(w->pending.size() / 2);
    // Nothing is left over when the sound fills its last frame exactly; that is a success, and no
    // empty frame is sent.
    if (n == 0)
        return true;
    int ret = av_frame_make_writable(w->aframe);
    if (ret < 0)
        return fail(err, "audio frame", ret);
    // Never above the size the buffer was allocated for. An encoder with a fixed frame size
    // accepts a shorter frame only as its last.
    w->aframe->nb_samples = n;
    if (w->lossless) {
        memcpy(w->aframe->data[0], w->pending.data(), w->pending.size() * sizeof(int16_t));
    } else {
        const uint8_t *in[1] = {reinterpret_cast<const uint8_t *>(w->pending.data())};
        ret = swr_convert(w->swr, w->aframe->data, n, in, n);
        // A different count would move all later sound against its pts, so it counts as an error
        // even without a code from the converter.
        if (ret != n)
            return fail(err, "sample conversion", ret < 0 ? ret : AVERROR_BUG);
    }
    w->aframe->pts = w->next_sample;
    w->next_sample += n;
    w->pending.clear();
    return encode(w, w->aenc, w->ast, w->aframe, err);
}

// Takes any number of sample frames and cuts them into encoder frames; the rest waits in pending
// for the next call or for finish_media. For a preview the sound is dropped and reported as
// written.
bool write_sound(media_writer *w, const int16_t *stereo, int frames, std::string &err)
{
    if (w->preview)
        return true;
    const size_t whole = 2 * size_t(w->aenc->frame_size > 0 ? w->aenc->frame_size : 4096);
    for (int i = 0; i < frames;) {
        // Counted in int16 entries, two per sample frame. With 1024-sample frames, whole is 2048:
        // a call with 1500 frames on an empty pending takes 2048 entries, encodes them, then takes
        // the other 952 and leaves them waiting. Both operands are even, so left and right stay
        // paired.
        const size_t take = std::min(whole - w->pending.size(), 2 * size_t(frames - i));
        w->pending.insert(w->pending.end(), stereo + 2 * size_t(i), stereo + 2 * size_t(i) + take);
        i += int(take / 2);
        if (w->pending.size() == whole && !flush_samples(w, err))
            return false;
    }
    return true;
}

// To be called once, after the last picture and sound. On failure the writer stays with the
// caller, who still has to close it.
bool finish_media(media_writer *w, std::string &err)
{
    if (!encode(w, w->venc, w->vst, nullptr, err))
        return false;
    // The short last frame has to go in before the null that ends the audio encoder.
    if (!w->preview && (!flush_samples(w, err) || !encode(w, w->aenc, w->ast, nullptr, err)))
        return false;
    int ret = av_write_trailer(w->oc);
    if (ret < 0)
        return fail(err, "writing the index", ret);
    // Writes are buffered, and an earlier failure, such as a full disk, is remembered here. The
    // close below flushes what is left, so its result is checked as well.
    if (w->oc->pb->error < 0)
        return fail(err, "writing the file", w->oc->pb->error);
    // Cleared first because the close releases pb even when it fails, leaving close_media_writer
    // nothing to close.
    w->file_open = false;
    ret = avio_closep(&w->oc->pb);
    if (ret < 0)
        return fail(err, "closing the file", ret);
    return true;
}

// Takes null, a half-opened writer or a finished one. It writes no trailer, so a file closed
// without finish_media is incomplete.
void close_media_writer(media_writer *w)
{
    if (!w)
        return;
    // Done before avformat_free_context, which does not close the file itself.
    if (w->file_open && w->oc)
        avio_closep(&w->oc->pb);
    // The free calls from here on accept null, so members that were never set up need no checks.
    avcodec_free_context(&w->venc);
    avcodec_free_context(&w->aenc);
    av_frame_free(&w->vframe);
    av_frame_free(&w->aframe);
    av_packet_free(&w->pkt);
    sws_freeContext(w->sws);
    swr_free(&w->swr);
    avformat_free_context(w->oc);
    delete w;
}
