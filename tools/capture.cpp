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
// apart. OUTPUT appears only complete: everything goes to a hidden
// temporary file beside it, renamed at the end; a failure or a signal
// removes it.

#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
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

#include "globals.h"
#include "media_writer.h"
#include "module_file.h"
#include "module_render.h"

extern "C" {
#include <libavutil/log.h>
}

static const int show_frames = 3334;  // t = 0 .. 109989; the call with 110022 ends the show

// The temporary file, for the signal handler: removed on the way out
// unless it has become OUTPUT.
static char temp_path[PATH_MAX];
static volatile sig_atomic_t temp_live = 0;

static void on_signal(int sig)
{
    if (temp_live)
        unlink(temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

static void usage(FILE *to)
{
    fputs("usage: quellbrook-capture [OPTIONS] ASSET_DIR OUTPUT\n"
          "  Writes the show as a video file: OUTPUT's extension names the container.\n"
          "  --lossless   FFV1 video and FLAC audio, every pixel and sample exact (.mkv)\n"
          "  --scale N    each screen pixel as an NxN block, N from 1 to 4\n"
          "               (default 2; with --lossless and for .webp 1)\n"
          "  --frames N   only N frames, 1 to 3334 (default: all; a .webp preview at most 300)\n"
          "  --from N     start with frame N (0 to 3333, shown from N x 33 ms of show time);\n"
          "               the frames before it are composed but not written\n"
          "  --help       this text\n",
          to);
}

static int bad_usage(const char *fmt, const char *what)
{
    fputs("quellbrook-capture: ", stderr);
    fprintf(stderr, fmt, what);
    fputc('\n', stderr);
    usage(stderr);
    return 1;
}

static bool parse_count(const char *text, int lo, int hi, int &value)
{
    char *end;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi)
        return false;
    value = int(v);
    return true;
}

static double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Samples from the start to the end of frame n's 33 ms, to the nearest.
static size_t samples_until(int64_t frames)
{
    return size_t((frames * capture_frame_ms * int64_t(capture_rate) + 500) / 1000);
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

// The screen as BGR0 bytes: blue, green, red, and a byte to ignore.
static void copy_screen(uint8_t *to)
{
    if (SDL_MUSTLOCK(screen))
        SDL_LockSurface(screen);
    const SDL_PixelFormat *f = screen->format;
    const bool same = f->BytesPerPixel == 4 && f->Rmask == 0xff0000 && f->Gmask == 0xff00 && f->Bmask == 0xff;
    for (int y = 0; y < capture_height; y++) {
        const uint8_t *row = static_cast<const uint8_t *>(screen->pixels) + size_t(y) * screen->pitch;
        uint8_t *out = to + size_t(y) * capture_width * 4;
        if (same) {
            memcpy(out, row, capture_width * 4);
            continue;
        }
        for (int x = 0; x < capture_width; x++) {
            Uint32 p = 0;
            memcpy(&p, row + x * f->BytesPerPixel, f->BytesPerPixel);
            Uint8 r, g, b;
            SDL_GetRGB(p, screen->format, &r, &g, &b);
            out[4 * x] = b, out[4 * x + 1] = g, out[4 * x + 2] = r, out[4 * x + 3] = 0;
        }
    }
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
}

static void progress(int done, int frames, double started)
{
    const double spent = now_s() - started;
    const double fps = spent > 0 ? done / spent : 0;
    const double left = fps > 0 ? (frames - done) / fps : 0;
    fprintf(stderr, "\rframe %d of %d  %3d%%  %5.1f fps  %3.0f s left ", done, frames, done * 100 / frames, fps,
            left);
}

static std::string absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

// The folder OUTPUT goes into must exist and take new files; an existing
// OUTPUT must be a regular file, since it is replaced by renaming over it.
static bool check_output(const std::string &output, std::string &folder)
{
    const size_t slash = output.rfind('/');
    folder = output.substr(0, slash == 0 ? 1 : slash);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        fprintf(stderr, "quellbrook-capture: %s: the output folder %s\n", folder.c_str(),
                errno == ENOENT ? "does not exist" : strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        fprintf(stderr, "quellbrook-capture: %s: not a folder\n", folder.c_str());
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        fprintf(stderr, "quellbrook-capture: %s: the output folder cannot be written (%s)\n", folder.c_str(),
                strerror(errno));
        return false;
    }
    if (lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        fprintf(stderr, "quellbrook-capture: %s: exists and is not a regular file; nothing was written\n",
                output.c_str());
        return false;
    }
    return true;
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
    if (temp_live) {
        unlink(temp_path);
        temp_live = 0;
    }
    if (!why.empty())
        fprintf(stderr, "quellbrook-capture: %s\n", why.c_str());
    fprintf(stderr, "quellbrook-capture: nothing was written\n");
    return 1;
}

int main(int argc, char **argv)
{
    bool lossless = false;
    int scale = 0, frames = 0, from = 0;
    static const option longs[] = {{"lossless", no_argument, nullptr, 'l'},
                                   {"scale", required_argument, nullptr, 's'},
                                   {"frames", required_argument, nullptr, 'f'},
                                   {"from", required_argument, nullptr, 'F'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", longs, nullptr)) != -1) {
        switch (c) {
        case 'l':
            lossless = true;
            break;
        case 's':
            if (!parse_count(optarg, 1, 4, scale))
                return bad_usage("--scale %s: not a whole number from 1 to 4", optarg);
            break;
        case 'f':
            if (!parse_count(optarg, 1, show_frames, frames))
                return bad_usage("--frames %s: not a whole number from 1 to 3334", optarg);
            break;
        case 'F':
            if (!parse_count(optarg, 0, show_frames - 1, from))
                return bad_usage("--from %s: not a whole number from 0 to 3333", optarg);
            break;
        case 'h':
            usage(stdout);
            return 0;
        default:
            return bad_usage("%s: not an option this tool knows", argv[optind - 1]);
        }
    }
    if (argc - optind != 2)
        return bad_usage("%s", "needs ASSET_DIR and OUTPUT");
    if (frames == 0)
        frames = show_frames - from;
    if (from + frames > show_frames) {
        fprintf(stderr, "quellbrook-capture: --from %d with --frames %d runs past the show's last frame, %d\n", from,
                frames, show_frames - 1);
        return 1;
    }

    const std::string output = absolute(argv[optind + 1]);

    av_log_set_level(AV_LOG_ERROR);
    std::string err;
    const AVOutputFormat *fmt = container_for(output, lossless, err);
    if (!fmt)
        return give_up(nullptr, err);
    const bool preview = !strcmp(fmt->name, "webp");
    if (scale == 0)
        scale = lossless || preview ? 1 : 2;
    // The WebP encoder holds every picture until the end.
    if (preview && frames > 300)
        return give_up(nullptr, output + ": a WebP preview holds at most 300 frames (10 s); use --frames");
    if (preview && scale > 2)
        return give_up(nullptr, output + ": a WebP preview is at most --scale 2");
    std::string folder;
    if (!check_output(output, folder))
        return 1;

    if (chdir(argv[optind]) != 0) {
        fprintf(stderr, "quellbrook-capture: %s: %s\n", argv[optind], strerror(errno));
        return give_up(nullptr, "");
    }
    // The show's start-up, headless: the module as the sound layer loads
    // it, then the video mode, surfaces, images and tables as the show
    // makes them, with the show's own messages.
    mod = open_module_file("badboy.mod");
    if (!mod) {
        fputs("biisi ei m\xe4ne.\n", stderr);
        return give_up(nullptr, "");
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    start_video_library();
    if (!prepare_show())
        return give_up(nullptr, "");

    // The temporary file, hidden beside OUTPUT so that the rename stays
    // within one file system.
    const std::string base = output.substr(output.rfind('/') + 1);
    snprintf(temp_path, sizeof temp_path, "%s/.%s.XXXXXX", folder.c_str(), base.c_str());
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // Past a file size limit a write fails like on a full disk, and is
    // handled the same way, instead of ending the process mid-write.
    signal(SIGXFSZ, SIG_IGN);
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&block, sig);
    // No signal between creating the file and knowing its name.
    sigprocmask(SIG_BLOCK, &block, &old);
    const int fd = mkstemp(temp_path);
    if (fd >= 0)
        temp_live = 1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0)
        return give_up(nullptr, folder + ": cannot create a file there (" + strerror(errno) + ")");
    close(fd);
    // Permissions as any new file of this user's would have.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temp_path, 0666 & ~mask);

    media_writer *w = open_media_writer(temp_path, fmt, lossless, scale, err);
    if (!w)
        return give_up(nullptr, err);

    const double started = now_s();
    const bool show_progress = isatty(2);
    frame_queue q;
    for (auto &slot : q.slots)
        slot.resize(size_t(capture_width) * capture_height * 4);
    std::thread encoder(encode_frames, std::ref(q), w, mod, from, frames);
    ticks = 0;
    double shown = 0;
    int composed = 0;
    // The screen keeps what earlier frames left, so those are shown too.
    for (int n = 0; n < from; n++)
        show_frame();
    for (; composed < frames; composed++) {
        {
            std::unique_lock<std::mutex> hold(q.lock);
            q.changed.wait(hold, [&] { return q.written - q.read < ring_size || q.failed; });
            if (q.failed)
                break;
        }
        if (!show_frame())
            break;
        copy_screen(q.slots[composed % ring_size].data());
        {
            std::lock_guard<std::mutex> hold(q.lock);
            q.written = composed + 1;
        }
        q.changed.notify_all();
        if (show_progress && (now_s() - shown > 0.25 || composed + 1 == frames)) {
            shown = now_s();
            progress(composed + 1, frames, started);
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
    const int sync_fd = open(temp_path, O_RDONLY);
    if (sync_fd < 0 || fsync(sync_fd) != 0) {
        const std::string why = strerror(errno);
        if (sync_fd >= 0)
            close(sync_fd);
        return give_up(nullptr, "writing " + output + ": " + why);
    }
    close(sync_fd);
    struct stat st = {};
    stat(temp_path, &st);
    if (rename(temp_path, output.c_str()) != 0)
        return give_up(nullptr, "cannot rename the finished file to " + output + " (" + strerror(errno) + ")");
    temp_live = 0;
    SDL_Quit();

    rusage use = {};
    getrusage(RUSAGE_SELF, &use);
    const double cpu = use.ru_utime.tv_sec + use.ru_utime.tv_usec * 1e-6 + use.ru_stime.tv_sec +
                       use.ru_stime.tv_usec * 1e-6;
    fprintf(stderr, "quellbrook-capture: %s: %d frames, %.3f s, %.1f MB, written in %.1f s (%.1f s of CPU)\n",
            output.c_str(), frames, frames * capture_frame_ms / 1000.0, st.st_size / 1e6, now_s() - started, cpu);
    return 0;
}
