// quellbrook-capture: the show as a video file, each frame held for its 33 ms
// of show time against the module, as it was composed to be seen.
//
//     quellbrook-capture build/show quellbrook.mp4            # H.264 + AAC, 1280x960
//     quellbrook-capture --lossless build/show show.mkv       # FFV1 + FLAC, 640x480, exact
//     quellbrook-capture --frames 90 --scale 1 build/show first-3s.mp4
//     quellbrook-capture --from 1090 --frames 120 build/show preview.webp  # silent, animated
//
// The pictures are the screen after each presentation, made by the show's
// own start-up and frame code on SDL's dummy video driver: the screen, not
// buffer, because buffer's alpha makes the presentation blend over what
// the screen held before. The sound is the module rendered the way the
// sound layer plays it, faded at the end as a stop fades it.
//
// Composing runs on this thread and encoding on a second one, a few frames
// apart. OUTPUT appears only complete (output_file.h).

#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "globals.h"
#include "media_writer.h"
#include "module_file.h"
#include "module_render.h"
#include "output_file.h"
#include "screens.h"

extern "C" {
#include <libavutil/log.h>
}


static void usage(FILE *to)
{
    fputs("usage: quellbrook-capture [OPTIONS] ASSET_DIR OUTPUT\n"
          "  Writes the show as a video file; OUTPUT's extension names the container:\n"
          "  .mp4 or .mov (H.264 and AAC), .mkv (--lossless only), .webp (a silent preview).\n"
          "  --lossless   FFV1 video and FLAC audio, every pixel and sample exact (.mkv)\n"
          "  --scale N    each screen pixel as an NxN block, N from 1 to 4\n"
          "               (default 2; with --lossless and for .webp 1; .webp at most 2)\n"
          "  --frames N   N frames, 1 to 3334 (default: to the end; a .webp preview at most 300)\n"
          "  --from N     start with frame N (0 to 3333, shown from N x 33 ms of show time);\n"
          "               the frames before it are composed but not written\n"
          "  --allow-short-module\n"
          "               capture a module that is shorter than its header says, as far as it goes\n"
          "  --help       this text\n"
          "  --version    the version\n"
          "  A file name that starts with '-' is written ./-name, or after --.\n",
          to);
}

namespace {
struct options {
    bool lossless = false, allow_short_module = false;
    int scale = 0, frames = 0, from = 0;
    std::vector<std::string> operands;
};

const cli_program me = {"quellbrook-capture", QB_VERSION, usage, "file name"};

// Returns -1 to go on, otherwise the exit status (cli.h's one rule).
int parse_options(int argc, char **argv, options &o)
{
    const std::vector<cli_option> known = {{"lossless", false, 'l'}, {"scale", true, 's'},  {"frames", true, 'f'},
                                           {"from", true, 'b'},      {"allow-short-module", false, 'a'}};
    return cli_parse(argc, argv, me, known, o.operands, [&](int id, const std::string &value) -> std::string {
        switch (id) {
        case 'l': o.lossless = true; break;
        case 'a': o.allow_short_module = true; break;
        case 's':
            if (!cli_count(value, 1, 4, o.scale))
                return "--scale " + value + ": not a whole number from 1 to 4";
            break;
        case 'f':
            if (!cli_count(value, 1, screen_count, o.frames))
                return "--frames " + value + ": not a whole number from 1 to 3334";
            break;
        case 'b':
            if (!cli_count(value, 0, screen_count - 1, o.from))
                return "--from " + value + ": not a whole number from 0 to 3333";
            break;
        }
        return "";
    });
}
}  // namespace

static double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Samples from the start to the end of frame n's 33 ms, to the nearest.
static size_t samples_until(int64_t frames)
{
    return size_t((frames * screen_ms * int64_t(capture_rate) + 500) / 1000);
}

// The screens between the composer and the encoder: a small ring, so that
// memory stays bounded and each side waits only when the other is behind.
namespace {
const int ring_size = 4;
struct frame_queue {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> slots[ring_size];
    int64_t written = 0, read = 0;  // frames put in and taken out
    bool done = false;              // nothing more will be put in
    bool failed = false;            // the encoder gave up
    std::string error;
};
}

static void encode_frames(frame_queue &q, media_writer *w, openmpt_module *module, int from, int frames)
{
    // The sound runs from the first written frame to the end of the last,
    // in module frames counted from the module's start.
    const size_t start = samples_until(from), end = samples_until(from + frames);
    std::vector<int16_t> piece(2 * render_chunk_frames);
    std::vector<int16_t> ready;  // rendered, not yet written: frames written .. rendered
    size_t rendered = 0, written = start;
    std::string err;
    for (int64_t n = 0;; n++) {
        {
            std::unique_lock<std::mutex> hold(q.lock);
            q.changed.wait(hold, [&] { return q.written > n || q.done; });
            if (q.written <= n)
                return;
        }
        bool ok = write_picture(w, q.slots[n % ring_size].data(), capture_width * 4, n, err);
        {
            std::lock_guard<std::mutex> hold(q.lock);
            q.read = n + 1;
        }
        q.changed.notify_all();
        // The sound of this frame's 33 ms, right behind its picture, so the
        // muxer interleaves them with little held back. Before the first
        // written frame the module is rendered and dropped, so that what
        // follows is exactly what plays there.
        const size_t until = samples_until(from + n + 1);
        while (ok && rendered < until) {
            const size_t got = render_take_s16(module, capture_rate, rendered, end, piece.data());
            const size_t drop = rendered < start ? std::min(got, start - rendered) : 0;
            ready.insert(ready.end(), piece.begin() + 2 * drop, piece.begin() + 2 * got);
            rendered += got;
        }
        if (ok && until > written) {
            ok = write_sound(w, ready.data(), int(until - written), err);
            ready.erase(ready.begin(), ready.begin() + 2 * (until - written));
            written = until;
        }
        if (!ok) {
            std::lock_guard<std::mutex> hold(q.lock);
            q.failed = true;
            q.error = err;
            q.changed.notify_all();
            return;
        }
    }
}

// done of total frames composed, the ones before --from included: they
// take the same time each, so the time left counts them too.
static void progress(int done, int total, double started)
{
    const double spent = now_s() - started;
    const double fps = spent > 0 ? done / spent : 0;
    const double left = fps > 0 ? (total - done) / fps : 0;
    fprintf(stderr, "\rframe %d of %d  %3d%%  %5.1f fps  %3.0f s left ", done, total, int(done * 100LL / total), fps,
            left);
}

// The module, once open; freed on every way out.
static openmpt_module *mod = nullptr;

static int give_up(media_writer *w, const std::string &why)
{
    close_media_writer(w);
    // libopenmpt complains on stderr about a null module.
    if (mod)
        openmpt_module_destroy(mod);
    mod = nullptr;
    drop_temp_file();
    if (!why.empty())
        fprintf(stderr, "quellbrook-capture: %s\n", why.c_str());
    fprintf(stderr, "quellbrook-capture: nothing was written\n");
    return 1;
}

int main(int argc, char **argv)
{
    options o;
    const int parsed = parse_options(argc, argv, o);
    if (parsed >= 0)
        return parsed;
    std::string why;
    if (o.operands.size() != 2)
        return cli_mistake(me, "needs ASSET_DIR and OUTPUT");
    const int from = o.from;
    int frames = o.frames ? o.frames : screen_count - from;
    if (from + frames > screen_count)
        return cli_mistake(me, "--from " + std::to_string(from) + " with --frames " + std::to_string(frames) +
                                   " runs past the show's last frame, " + std::to_string(screen_count - 1));
    const std::string asset_dir = o.operands[0], output = o.operands[1];
    const std::string folder = folder_of(output), base = output.substr(output.rfind('/') + 1);

    av_log_set_level(AV_LOG_ERROR);
    std::string err;
    const AVOutputFormat *fmt = container_for(output, o.lossless, err);
    if (!fmt)
        return give_up(nullptr, err);
    const bool preview = !strcmp(fmt->name, "webp");
    const int scale = o.scale ? o.scale : o.lossless || preview ? 1 : 2;
    // The WebP encoder holds every picture until the end.
    if (preview && frames > 300)
        return give_up(nullptr, output + ": a WebP preview holds at most 300 frames (10 s); use --frames");
    if (preview && scale > 2)
        return give_up(nullptr, output + ": a WebP preview is at most --scale 2");
    if (!check_output(output, folder))
        return 1;
    const bool folder_open = open_output_folder(folder);
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!folder_open || here < 0)
        return give_up(nullptr, folder + ": " + strerror(errno));

    // The show's start-up, headless, in ASSET_DIR: the module as the sound
    // layer loads it, then the video mode, surfaces, images and tables as
    // the show makes them, with the show's own explanations.
    if (chdir(asset_dir.c_str()) != 0) {
        fprintf(stderr, "quellbrook-capture: %s: %s\n", asset_dir.c_str(), strerror(errno));
        return give_up(nullptr, "");
    }
    name_start_up("quellbrook-capture", asset_dir.c_str());
    mod = open_module_file("badboy.mod");
    if (!mod) {
        explain_module_file("badboy.mod");
        return give_up(nullptr, "ASSET_DIR (" + asset_dir + ") must hold the show's module and images; "
                                "quellbrook-assets DIR writes them");
    }
    if (tell_if_module_short("badboy.mod", o.allow_short_module
                                               ? "captured as far as it goes (--allow-short-module)"
                                               : "--allow-short-module captures it as far as it goes") &&
        !o.allow_short_module)
        return give_up(nullptr, "");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    start_video_library();
    if (!prepare_show())
        return give_up(nullptr, "");
    if (fchdir(here) != 0)
        return give_up(nullptr, std::string("cannot return to the working directory (") + strerror(errno) + ")");
    close(here);

    catch_ending_signals();
    // Past a file size limit a write fails like on a full disk, and is
    // handled the same way, instead of ending the process mid-write.
    signal(SIGXFSZ, SIG_IGN);
    bool unnamed = false;
    std::string url;
    const int fd = create_temp_file(folder, base, unnamed, url);
    if (fd < 0)
        return give_up(nullptr, folder + ": cannot create a file there (" + strerror(errno) + ")");

    media_writer *w = open_media_writer(url, fmt, o.lossless, scale, err);
    if (!w)
        return give_up(nullptr, err);

    const double started = now_s();
    const bool show_progress = isatty(2);
    frame_queue q;
    for (auto &slot : q.slots)
        slot.resize(size_t(capture_width) * capture_height * 4);
    std::thread encoder(encode_frames, std::ref(q), w, mod, from, frames);
    rewind_screens();
    double shown = 0;
    int composed = 0;
    const int total = from + frames;
    // The screen keeps what earlier frames left, so those are shown too.
    for (int n = 0; n < from; n++) {
        next_screen();
        if (show_progress && now_s() - shown > 0.25) {
            shown = now_s();
            progress(n + 1, total, started);
        }
    }
    for (; composed < frames; composed++) {
        {
            std::unique_lock<std::mutex> hold(q.lock);
            q.changed.wait(hold, [&] { return q.written - q.read < ring_size || q.failed; });
            if (q.failed)
                break;
        }
        if (!next_screen())
            break;
        read_screen_bgr0(q.slots[composed % ring_size].data());
        {
            std::lock_guard<std::mutex> hold(q.lock);
            q.written = composed + 1;
        }
        q.changed.notify_all();
        if (show_progress && (now_s() - shown > 0.25 || composed + 1 == frames)) {
            shown = now_s();
            progress(from + composed + 1, total, started);
        }
    }
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.done = true;
    }
    q.changed.notify_all();
    encoder.join();
    if (show_progress)
        fputc('\n', stderr);
    openmpt_module_destroy(mod);
    mod = nullptr;
    if (q.failed)
        return give_up(w, output + ": " + q.error);
    if (composed < frames)
        return give_up(w, "the show ended before frame " + std::to_string(composed + 1));
    if (!finish_media(w, err))
        return give_up(w, output + ": " + err);
    close_media_writer(w);
    w = nullptr;

    // On disk before it takes OUTPUT's name, so a crash never leaves a
    // truncated OUTPUT behind.
    if (fsync(fd) != 0)
        return give_up(nullptr, "writing " + output + ": " + strerror(errno));
    keep_access(fd, output);
    struct stat st = {};
    fstat(fd, &st);
    if (!put_in_place(fd, unnamed, base, why))
        return give_up(nullptr, "cannot give the finished file the name " + output + " (" + why + ")");
    close(fd);
    SDL_Quit();

    rusage use = {};
    getrusage(RUSAGE_SELF, &use);
    const double cpu = use.ru_utime.tv_sec + use.ru_utime.tv_usec * 1e-6 + use.ru_stime.tv_sec +
                       use.ru_stime.tv_usec * 1e-6;
    fprintf(stderr, "quellbrook-capture: %s: %d frames, %.3f s, %.1f MB, written in %.1f s (%.1f s of CPU)\n",
            output.c_str(), frames, frames * screen_ms / 1000.0, st.st_size / 1e6, now_s() - started, cpu);
    return 0;
}
