// The capture tool, run as a program and judged by decoding what it wrote
// with libavformat: its pictures against the screen that the show's own
// frame code leaves after each presentation (run here, in this process, in
// step with the decoder), its sound against the module rendered directly.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <grp.h>
#include <iostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "globals.h"
#include "media_read.h"
#include "module_file.h"
#include "module_render.h"
#include "png_write.h"
#include "run_show.h"
#include "screens.h"

#ifdef QB_WEBP_DEMUX
#include <webp/demux.h>
#endif

namespace {

const int full_show = screen_count;

// ---- running the tool ---------------------------------------------------

struct tool_run {
    int status;  // exit status, or 128 + signal number
    std::string out, err;
};

struct run_options {
    rlim_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes; 0: none
    int signal_number = 0;       // sent once the tool has a file open in...
    std::string watch_folder;    // ...this folder,
    int signal_after_ms = 0;     // ...and this much later
    int as_uid = -1;
    int ignored_signal = 0;      // ignored when the tool starts, as nohup does
    int umask_value = -1;        // the tool's umask; -1: this process's
    bool hide_proc = false;      // an empty /proc for the tool (root only)
    bool on_terminal = false;    // stderr a terminal (a pseudo-terminal here)
};

std::vector<std::string> folder_entries(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Whether process pid has a file open inside folder: the file it writes,
// named or not.
bool has_file_open_in(pid_t pid, const std::string &folder)
{
    char real[PATH_MAX];
    if (!realpath(folder.c_str(), real))
        return false;
    const std::string prefix = std::string(real) + "/";
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    bool found = false;
    for (const std::string &fd : folder_entries(fds)) {
        char target[PATH_MAX];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n).compare(0, prefix.size(), prefix) == 0)
            found = true;
    }
    return found;
}

// Hides /proc from this process and its children: the tool then finds no
// way to name an unnamed file, and writes a hidden named one. False where
// that is not allowed.
bool hide_proc()
{
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") == 0;
}

// Why the tool cannot be run with /proc hidden here, or null. A sanitizer's
// runtime reads its options from /proc before the program starts: without
// it, it would check for leaks, which needs /proc too, and fail.
const char *why_proc_stays()
{
    if (geteuid() != 0)
        return "hiding /proc needs root";
#ifdef QB_SANITIZED
    return "a sanitizer build reads its options from /proc";
#else
    return nullptr;
#endif
}

tool_run run_capture(const std::vector<std::string> &args, const run_options &o = {})
{
    const std::string scratch = make_temp_dir();
    const std::string err = scratch + "/err", out = scratch + "/out";
    const std::string program = o.as_uid >= 0 ? copy_for_user(QB_CAPTURE_BIN, scratch, o.as_uid) : QB_CAPTURE_BIN;
    int terminal = -1;
    std::string slave;
    if (o.on_terminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal, 0);
        EXPECT_EQ(grantpt(terminal), 0);
        EXPECT_EQ(unlockpt(terminal), 0);
        slave = ptsname(terminal);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int e = o.on_terminal ? open(slave.c_str(), O_RDWR | O_NOCTTY)
                                    : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int so = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int null = open("/dev/null", O_RDWR);
        if (e < 0 || so < 0 || null < 0 || dup2(e, 2) < 0 || dup2(so, 1) < 0 || dup2(null, 0) < 0)
            _exit(121);
        if (o.file_size_limit) {
            // A disk that fills up: writes past the limit fail with EFBIG.
            signal(SIGXFSZ, SIG_IGN);
            rlimit lim = {o.file_size_limit, o.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (o.ignored_signal)
            signal(o.ignored_signal, SIG_IGN);
        if (o.umask_value >= 0)
            umask(o.umask_value);
        if (o.hide_proc && !hide_proc())
            _exit(124);
        if (o.as_uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(o.as_uid) != 0 || setuid(o.as_uid) != 0))
            _exit(123);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("quellbrook-capture"));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(122);
    }
    std::string on_terminal;
    auto drain_terminal = [&] {
        if (terminal < 0)
            return;
        pollfd p = {terminal, POLLIN, 0};
        char buf[4096];
        ssize_t n;
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && (n = read(terminal, buf, sizeof buf)) > 0)
            on_terminal.append(buf, size_t(n));
    };
    int status = 0;
    bool ended = false;
    if (o.signal_number) {
        for (int ms = 0; ms < 120000 && !ended && !has_file_open_in(pid, o.watch_folder); ms++) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            usleep(1000);
        }
        if (!ended) {
            usleep(o.signal_after_ms * 1000);
            kill(pid, o.signal_number);
        }
    }
    while (!ended) {
        drain_terminal();
        const pid_t got = waitpid(pid, &status, terminal >= 0 ? WNOHANG : 0);
        ended = got == pid;
        if (!ended && terminal >= 0)
            usleep(10000);
    }
    drain_terminal();
    if (terminal >= 0)
        close(terminal);
    tool_run r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = o.on_terminal ? on_terminal : read_file(err);
    r.out = read_file(out);
    remove(err.c_str());
    remove(out.c_str());
    if (o.as_uid >= 0)
        remove(program.c_str());
    rmdir(scratch.c_str());
    return r;
}

// ---- assets -------------------------------------------------------------

std::string blending_fixture()
{
    const std::string dir = make_temp_dir();
    EXPECT_TRUE(write_blending_assets(dir));
    return dir;
}

std::string generated_assets()
{
    const std::string dir = make_temp_dir();
#ifdef QB_ASSETS_BIN
    const std::string command = std::string(QB_ASSETS_BIN) + " '" + dir + "' >/dev/null";
    EXPECT_EQ(system(command.c_str()), 0) << command;
#else
    EXPECT_TRUE(write_fixture_assets(dir));
#endif
    return dir;
}

void remove_tree(const std::string &dir)
{
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// ---- the show's screens, in this process ---------------------------------

// The screen as BGR0 rows, 640 x 4 bytes each.
std::vector<uint8_t> screen_bgr0()
{
    std::vector<uint8_t> out(640 * 480 * 4);
    const SDL_PixelFormat *f = screen->format;
    const bool bgr0 = f->BytesPerPixel == 4 && f->Rmask == 0xff0000 && f->Gmask == 0xff00 && f->Bmask == 0xff;
    for (int y = 0; y < 480; y++) {
        const Uint8 *row = (const Uint8 *)screen->pixels + y * screen->pitch;
        if (bgr0) {
            memcpy(&out[y * 640 * 4], row, 640 * 4);
            continue;
        }
        for (int x = 0; x < 640; x++) {
            Uint32 p = 0;
            memcpy(&p, row + x * f->BytesPerPixel, f->BytesPerPixel);
            Uint8 r, g, b;
            SDL_GetRGB(p, screen->format, &r, &g, &b);
            uint8_t *o = &out[(y * 640 + x) * 4];
            o[0] = b, o[1] = g, o[2] = r, o[3] = 0;
        }
    }
    return out;
}

// First pixel of two BGR0 pictures at 640x480 whose colour differs, or -1;
// the fourth bytes do not count.
long first_difference(const std::vector<uint8_t> &screen_rows, const uint8_t *bgr0, int pitch)
{
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            uint32_t a, b;
            memcpy(&a, &screen_rows[(y * 640 + x) * 4], 4);
            memcpy(&b, bgr0 + size_t(y) * pitch + x * 4, 4);
            if ((a ^ b) & 0x00ffffffu)
                return y * 640L + x;
        }
    return -1;
}

// ---- the sound, rendered directly ----------------------------------------

// The module from its start through libopenmpt, read in the sound layer's
// pieces (its float output differs in the last bits with other cuts), in 16
// bits, faded to nothing over the last 10 ms (441 samples) as a stop fades
// it.
std::vector<int16_t> direct_render(const std::string &module_path, size_t frames)
{
    openmpt_module *mod = open_module_file(module_path.c_str());
    EXPECT_NE(mod, nullptr);
    std::vector<int16_t> out;
    if (!mod)
        return out;
    std::vector<float> f(2 * frames);
    for (size_t got = 0; got < frames;) {
        const size_t n = openmpt_module_read_interleaved_float_stereo(
            mod, 44100, std::min<size_t>(render_chunk_frames, frames - got), &f[2 * got]);
        if (n == 0)
            break;
        got += n;
    }
    openmpt_module_destroy(mod);
    const size_t fade = 441;
    for (size_t i = 0; i < 2 * frames; i++) {
        const size_t frame = i / 2;
        const float gain = frame + fade >= frames ? float(frames - frame) / float(fade) : 1.0f;
        out.push_back(sample_to_s16(gain * f[i]));
    }
    return out;
}

size_t samples_for(int frames) { return size_t((int64_t(frames) * 33 * 44100 + 500) / 1000); }

// ---- checks shared by the lossless captures ---------------------------------

// Decodes a lossless capture of `frames` frames of the assets in dir and
// holds every picture to the screen after that presentation, running the
// show here in step with the decoder.
void expect_exact_capture(const std::string &dir, const std::string &file, int frames)
{
    ASSERT_TRUE(start_show_in(dir));
    int compared = 0;
    long mismatched_frame = -1, mismatched_pixel = -1;
    media_file m;
    ASSERT_TRUE(read_media(file, m, [&](int n, const uint8_t *bgr0, int pitch) {
        if (n != compared || !next_screen())
            return;
        compared++;
        const long d = first_difference(screen_bgr0(), bgr0, pitch);
        if (d >= 0 && mismatched_frame < 0)
            mismatched_frame = n, mismatched_pixel = d;
    }));
    ASSERT_NE(m.video, nullptr);
    ASSERT_NE(m.audio, nullptr);
    EXPECT_EQ(m.video->codec_id, AV_CODEC_ID_FFV1);
    EXPECT_EQ(m.video->width, 640);
    EXPECT_EQ(m.video->height, 480);
    EXPECT_EQ(m.audio->codec_id, AV_CODEC_ID_FLAC);
    EXPECT_EQ(m.audio->sample_rate, 44100);
    EXPECT_EQ(m.audio->ch_layout.nb_channels, 2);

    ASSERT_EQ(m.video_pts_ms.size(), size_t(frames));
    for (int n = 0; n < frames; n++)
        ASSERT_EQ(m.video_pts_ms[n], n * 33) << "frame " << n;
    EXPECT_EQ(m.last_packet_duration_ms, 33);
    EXPECT_NEAR(m.file_duration_s, frames * 0.033, 0.0015);  // the last frame lasts its 33 ms
    EXPECT_EQ(compared, frames);
    EXPECT_EQ(mismatched_frame, -1) << "first differing pixel " << mismatched_pixel % 640 << ","
                                    << mismatched_pixel / 640;

    EXPECT_EQ(m.first_audio_s, 0.0);
    const std::vector<int16_t> expected = direct_render(dir + "/badboy.mod", samples_for(frames));
    ASSERT_EQ(m.samples.size(), expected.size());
    size_t first_wrong = 0;
    while (first_wrong < expected.size() && m.samples[first_wrong] == expected[first_wrong])
        first_wrong++;
    EXPECT_EQ(first_wrong, expected.size()) << "first differing sample value at " << first_wrong / 2;
}

// ---- tests ----------------------------------------------------------------

// Blending assets, the first 45 frames: exact pictures and sound. The
// screen must really keep earlier frames here, or the case proves nothing.
TEST(Capture, LosslessPicturesAreTheScreensAndSoundIsTheModule)
{
    const std::string dir = blending_fixture();
    const std::string out = make_temp_dir();
    const std::string file = out + "/first.mkv";
    ASSERT_TRUE(write_file(file, "an older capture"));  // replaced by a complete one
    const tool_run r = run_capture({"--lossless", "--frames", "45", dir, file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("45 frames, 1.485 s"), std::string::npos) << r.err;
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{"first.mkv"});

    expect_exact_capture(dir, file, 45);

    // The presentation blends: the screen after frame 45 differs from
    // buffer presented once onto a black screen.
    const std::vector<uint8_t> kept = screen_bgr0();
    SDL_FillRect(screen, NULL, 0);
    place_frame();
    EXPECT_NE(kept, screen_bgr0());
    remove_tree(dir);
    remove_tree(out);
}

// The whole show on the generated assets, every frame and every sample. A
// sanitizer build takes the first 300 frames only, for time.
TEST(Capture, WholeShowLosslessOnTheGeneratedAssets)
{
#ifdef QB_SANITIZED
    const int frames = 300;
#else
    const int frames = full_show;
#endif
    const std::string dir = generated_assets();
    const std::string out = make_temp_dir();
    const std::string file = out + "/show.mkv";
    std::vector<std::string> args = {"--lossless", dir, file};
    if (frames != full_show)
        args.insert(args.begin(), {"--frames", std::to_string(frames)});
    const tool_run r = run_capture(args);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_exact_capture(dir, file, frames);
    remove_tree(dir);
    remove_tree(out);
}

// Top-level boxes of an MP4 file, in order.
std::vector<std::string> mp4_boxes(const std::string &bytes)
{
    std::vector<std::string> boxes;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t size = (uint8_t)bytes[at] << 24 | (uint8_t)bytes[at + 1] << 16 | (uint8_t)bytes[at + 2] << 8 |
                        (uint8_t)bytes[at + 3];
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; i++)
                size = size << 8 | (uint8_t)bytes[at + 8 + i];
        }
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

TEST(Capture, Mp4StreamsTagsTimingAndPicture)
{
    const int frames = 60, checked = 40;
    const std::string dir = blending_fixture();
    const std::string out = make_temp_dir();
    const std::string file = out + "/show.mp4";
    const tool_run r = run_capture({"--frames", std::to_string(frames), dir, file});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> boxes = mp4_boxes(read_file(file));
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0], "ftyp");
    ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
    EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << "the index must come before the data";

    ASSERT_TRUE(start_show_in(dir));
    double error_sum = 0;
    std::vector<long> histogram(256);
    media_file m;
    ASSERT_TRUE(read_media(file, m, [&](int n, const uint8_t *bgr0, int pitch) {
        if (n >= checked)
            return;
        ASSERT_TRUE(next_screen());
        if (n != checked - 1)
            return;
        // Every screen pixel is one 2x2 block; the colour conversion and
        // the tags must agree for the decoded colours to come back.
        const std::vector<uint8_t> s = screen_bgr0();
        for (int y = 0; y < 960; y++)
            for (int x = 0; x < 1280; x++)
                for (int c = 0; c < 3; c++) {
                    const int d = std::abs(int(bgr0[size_t(y) * pitch + x * 4 + c]) - s[((y / 2) * 640 + x / 2) * 4 + c]);
                    error_sum += d;
                    histogram[d]++;
                }
    }));
    ASSERT_NE(m.video, nullptr);
    ASSERT_NE(m.audio, nullptr);
    EXPECT_NE(m.format.find("mp4"), std::string::npos);
    EXPECT_EQ(m.video->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(m.video->profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(m.video->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(m.video->width, 1280);
    EXPECT_EQ(m.video->height, 960);
    EXPECT_EQ(m.video->color_primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(m.video->color_trc, AVCOL_TRC_BT709);
    EXPECT_EQ(m.video->color_space, AVCOL_SPC_BT709);
    EXPECT_EQ(m.video->color_range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(m.audio->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(m.audio->profile, FF_PROFILE_AAC_LOW);
    EXPECT_EQ(m.audio->sample_rate, 44100);
    EXPECT_EQ(m.audio->ch_layout.nb_channels, 2);
    EXPECT_GE(m.audio->bit_rate, 192000);

    ASSERT_EQ(m.video_pts_ms.size(), size_t(frames));
    for (int n = 0; n < frames; n++)
        ASSERT_EQ(m.video_pts_ms[n], n * 33) << "frame " << n;
    EXPECT_NEAR(m.video_duration_s, frames * 0.033, 1e-6);
    EXPECT_NEAR(m.file_duration_s, frames * 0.033, 0.0015);

    const double mean = error_sum / (1280.0 * 960 * 3);
    long within = 0;
    for (int d = 0; d <= 12; d++)
        within += histogram[d];
    // Near lossless: small on average, and only a few values near sharp
    // coloured edges further off.
    EXPECT_LT(mean, 2.0);
    EXPECT_GT(within / (1280.0 * 960 * 3), 0.99);

    // The sound starts with the first picture: the encoder's priming is
    // cut away on decoding, so the module's opening samples come first.
    EXPECT_NEAR(m.first_audio_s, 0.0, 0.5 / 44100);
    const std::vector<int16_t> expected = direct_render(dir + "/badboy.mod", samples_for(frames));
    // The header's length is the sound's; a decoder may hand out the
    // encoder's last padded frame whole.
    EXPECT_NEAR(m.audio_duration_s, expected.size() / 2 / 44100.0, 0.5 / 44100);
    ASSERT_GE(m.samples.size(), expected.size());
    // Without the priming cut away the opening 1024 samples would be near
    // silence; the tiny module's note sounds from its first sample.
    double opening_got = 0, opening_want = 0;
    for (size_t i = 0; i < 2 * 1024; i++) {
        opening_got += double(m.samples[i]) * m.samples[i];
        opening_want += double(expected[i]) * expected[i];
    }
    ASSERT_GT(opening_want, 0.0);
    EXPECT_NEAR(opening_got / opening_want, 1.0, 0.3);
    // Past the opening the decoded sound follows the render closely, with
    // no shift.
    double signal = 0, noise = 0;
    for (size_t i = 2 * 1100; i < 2 * 4096; i++) {
        signal += double(expected[i]) * expected[i];
        noise += double(m.samples[i] - expected[i]) * (m.samples[i] - expected[i]);
    }
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 20.0);
    remove_tree(dir);
    remove_tree(out);
}

// ---- failures ---------------------------------------------------------------

// Mounts a small tmpfs over dir for this process and its children (each
// test runs in a process of its own), so the disk really fills up. False
// where that is not allowed; the caller then limits the file size instead.
bool mount_small_disk(const std::string &dir, int kib)
{
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string options = "size=" + std::to_string(kib) + "k";
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// The ways a module file goes wrong here.
enum module_damage { module_intact, module_text, module_missing, module_empty, module_fifo, module_zero,
                     module_random, module_over_limit, module_cut_in_samples, module_header_only };

// Writes the damaged module into dir. The fixture's module is 2172 bytes:
// its 1084-byte header, one pattern of 1024 bytes, one sample of 64.
void damage_module(const std::string &dir, module_damage how)
{
    const std::string path = dir + "/badboy.mod";
    const std::string intact = tiny_module();
    if (how != module_intact)
        remove(path.c_str());
    switch (how) {
    case module_intact:
    case module_missing:
        break;
    case module_text:
        ASSERT_TRUE(write_file(path, "not a module"));
        break;
    case module_empty:
        ASSERT_TRUE(write_file(path, ""));
        break;
    case module_fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
    case module_zero:
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        break;
    case module_random: {
        std::string bytes(4096, '\0');
        uint32_t seed = 99;
        for (char &c : bytes)
            c = char((seed = seed * 1103515245u + 12345u) >> 24);
        ASSERT_TRUE(write_file(path, bytes));
        break;
    }
    case module_over_limit: {
        // A valid module padded past the limit: only the size is wrong.
        ASSERT_TRUE(write_file(path, intact));
        ASSERT_EQ(truncate(path.c_str(), off_t(max_module_file_bytes) + 1), 0);
        break;
    }
    case module_cut_in_samples:
        ASSERT_TRUE(write_file(path, intact.substr(0, intact.size() - 40)));
        break;
    case module_header_only:
        ASSERT_TRUE(write_file(path, intact.substr(0, 1084)));
        break;
    }
}

struct failure_case {
    const char *name;
    std::vector<std::string> args;  // ASSETS and OUT stand for the folders
    const char *message;            // part of what stderr must say
    int status;
    enum { none, bad_image, unwritable, full_disk, interrupt, terminate, others_in_sticky } setup;
    bool older_output;              // an OUTPUT from before must survive
    module_damage module = module_intact;
};

TEST(Capture, FailuresLeaveNothingBehind)
{
    const std::string explained = "\nquellbrook-capture: ASSET_DIR (";
    const failure_case cases[] = {
        {"missing image", {"ASSETS", "OUT/a.mp4"}, "quellbrook-capture: heightmap.png: missing from ASSETS\n", 1,
         failure_case::bad_image, true},
        {"module not a module", {"ASSETS", "OUT/a.mp4"}, "quellbrook-capture: badboy.mod: is not a module the show can play" ,
         1, failure_case::none, false, module_text},
        {"module missing", {"ASSETS", "OUT/a.mp4"}, "quellbrook-capture: badboy.mod: missing from ASSETS\n", 1,
         failure_case::none, false, module_missing},
        {"module empty", {"ASSETS", "OUT/a.mp4"}, "quellbrook-capture: badboy.mod: is empty, not a module", 1,
         failure_case::none, true, module_empty},
        {"module a FIFO", {"ASSETS", "OUT/a.mp4"}, "quellbrook-capture: badboy.mod: is not a regular file", 1,
         failure_case::none, false, module_fifo},
        {"module /dev/zero", {"ASSETS", "OUT/a.mp4"}, "quellbrook-capture: badboy.mod: is not a regular file", 1,
         failure_case::none, false, module_zero},
        {"module random bytes", {"ASSETS", "OUT/a.mp4"}, "badboy.mod: is not a module the show can play", 1,
         failure_case::none, false, module_random},
        {"module over the size limit", {"ASSETS", "OUT/a.mp4"}, "badboy.mod: is over the size limit of a module, 64 MiB",
         1, failure_case::none, false, module_over_limit},
        {"module cut in its sample data", {"ASSETS", "OUT/a.mp4"},
         "quellbrook-capture: badboy.mod: 40 bytes shorter than its header says (sample data missing); "
         "--allow-short-module captures it",
         1, failure_case::none, true, module_cut_in_samples},
        {"module cut to its header", {"--lossless", "ASSETS", "OUT/a.mkv"},
         "badboy.mod: 1088 bytes shorter than its header says (pattern and sample data missing)", 1,
         failure_case::none, false, module_header_only},
        {"asset folder missing", {"ASSETS/nowhere", "OUT/a.mp4"}, "No such file or directory", 1, failure_case::none,
         false},
        {"output folder missing", {"ASSETS", "OUT/nowhere/a.mp4"}, "does not exist", 1, failure_case::none, false},
        {"output folder not writable", {"ASSETS", "OUT/a.mp4"}, "cannot be written", 1, failure_case::unwritable,
         false},
        {"another user's OUTPUT in a sticky folder", {"--frames", "3", "ASSETS", "OUT/a.mp4"},
         "a.mp4: belongs to another user, and the sticky bit of its folder lets only them replace it", 1,
         failure_case::others_in_sticky, true},
        {"disk full", {"--lossless", "ASSETS", "OUT/a.mkv"}, "nothing was written", 1, failure_case::full_disk, true},
        {"interrupted", {"--lossless", "ASSETS", "OUT/a.mkv"}, "", 128 + SIGINT, failure_case::interrupt, true},
        {"terminated", {"ASSETS", "OUT/a.mp4"}, "", 128 + SIGTERM, failure_case::terminate, false},
        // The usage mistakes are cli_test.cpp's table, with every program's.
        {"lossless into MP4", {"--frames", "3", "--lossless", "ASSETS", "OUT/a.mp4"}, "cannot hold FFV1 video and FLAC audio", 1,
         failure_case::none, true},
        {"AAC into Matroska", {"--frames", "3", "ASSETS", "OUT/a.mkv"}, "Matroska here cannot start AAC sound with the first picture",
         1, failure_case::none, true},
        {"unknown container", {"ASSETS", "OUT/a.avi"}, "the extension .avi names no container", 1, failure_case::none,
         false},
        {"no extension", {"ASSETS", "OUT/capture"}, "no extension", 1, failure_case::none, false},
        {"OUTPUT a folder", {"ASSETS", "OUT/folder.mp4"}, "not a regular file", 1, failure_case::none, false},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string assets = make_temp_dir(), out = make_temp_dir();
        ASSERT_TRUE(write_fixture_assets(assets));
        if (c.setup == failure_case::bad_image) {
            remove((assets + "/heightmap.png").c_str());
        }
        damage_module(assets, c.module);
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (a.compare(0, 6, "ASSETS") == 0)
                a = assets + a.substr(6);
            if (a.compare(0, 3, "OUT") == 0)
                a = out + a.substr(3);
            args.push_back(a);
        }
        std::string message = c.message;
        if (message.find("ASSETS") != std::string::npos)
            message.replace(message.find("ASSETS"), 6, assets);
        run_options o;
        bool small_disk = false;
        if (c.setup == failure_case::full_disk) {
            small_disk = mount_small_disk(out, 512);
            if (!small_disk)
                o.file_size_limit = 512 * 1024;
        }
        if (std::string(c.name) == "OUTPUT a folder") {
            ASSERT_EQ(mkdir((out + "/folder.mp4").c_str(), 0755), 0);
        }
        std::vector<std::string> before = folder_entries(out);
        const std::string older = "a capture from before";
        if (c.older_output) {
            ASSERT_TRUE(write_file(args.back(), older));
            before = folder_entries(out);
        }
        if (c.setup == failure_case::interrupt || c.setup == failure_case::terminate) {
            o.signal_number = c.setup == failure_case::interrupt ? SIGINT : SIGTERM;
            o.signal_after_ms = 300;
            o.watch_folder = out;
        }
        if (c.setup == failure_case::unwritable || c.setup == failure_case::others_in_sticky) {
            if (geteuid() == 0) {
                // Root writes anywhere; a user without rights to the folder,
                // or to the file root owns in a folder open to all.
                ASSERT_EQ(chmod(assets.c_str(), 0755), 0);
                o.as_uid = 65534;
                if (c.setup == failure_case::others_in_sticky) {
                    ASSERT_EQ(chmod(out.c_str(), 01777), 0);
                }
            } else if (c.setup == failure_case::unwritable) {
                ASSERT_EQ(chmod(out.c_str(), 0555), 0);
            } else {
                // This user cannot make a file that belongs to another.
                remove_tree(assets);
                remove_tree(out);
                continue;
            }
        }
        const tool_run r = run_capture(args, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        // A module refused is explained with where the show's files come
        // from; a module cut short says only that.
        if (c.module != module_intact && c.module != module_cut_in_samples && c.module != module_header_only) {
            EXPECT_NE(r.err.find(explained + assets + ") must hold"), std::string::npos) << r.err;
        }
        // The reason in our words only, with no library complaining about
        // the clean-up after it, and in plain ASCII whatever the terminal.
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        EXPECT_TRUE(std::all_of(r.err.begin(), r.err.end(), [](char ch) { return (unsigned char)ch < 0x80; }))
            << r.err;
        EXPECT_EQ(folder_entries(out), before) << "left behind or removed";
        if (c.older_output) {
            EXPECT_TRUE(read_file(args.back()) == older) << "the older OUTPUT changed";
        }
        if (small_disk) {
            EXPECT_EQ(umount(out.c_str()), 0);
        }
        chmod(out.c_str(), 0755);
        remove_tree(assets);
        remove_tree(out);
    }
}

// The animated preview: libwebp decodes it to the screens from --from on,
// each lasting 33 ms.
TEST(Capture, WebpPreviewIsTheScreensFromItsStart)
{
#ifndef QB_WEBP_DEMUX
    GTEST_SKIP() << "libwebpdemux not found at configure time";
#else
    const int from = 20, frames = 12;
    const std::string dir = blending_fixture();
    const std::string out = make_temp_dir();
    const std::string file = out + "/preview.webp";
    const tool_run r = run_capture({"--from", std::to_string(from), "--frames", std::to_string(frames), dir, file});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string bytes = read_file(file);
    WebPData data = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder *dec = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(dec, nullptr);
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(dec, &info));
    EXPECT_EQ(info.canvas_width, 640u);
    EXPECT_EQ(info.canvas_height, 480u);
    EXPECT_EQ(info.frame_count, unsigned(frames));
    EXPECT_EQ(info.loop_count, 0u) << "a preview loops forever";

    ASSERT_TRUE(start_show_in(dir));
    for (int n = 0; n < from; n++)
        ASSERT_TRUE(next_screen());
    int decoded = 0;
    uint8_t *rgba;
    int end_ms;
    while (WebPAnimDecoderGetNext(dec, &rgba, &end_ms)) {
        SCOPED_TRACE(decoded);
        EXPECT_EQ(end_ms, (decoded + 1) * 33);
        ASSERT_TRUE(next_screen());
        const std::vector<uint8_t> s = screen_bgr0();
        double error_sum = 0;
        for (int i = 0; i < 640 * 480; i++)
            for (int c = 0; c < 3; c++)
                error_sum += std::abs(int(rgba[i * 4 + c]) - s[i * 4 + 2 - c]);
        EXPECT_LT(error_sum / (640.0 * 480 * 3), 4.0);
        decoded++;
    }
    EXPECT_EQ(decoded, frames);
    WebPAnimDecoderDelete(dec);
    remove_tree(dir);
    remove_tree(out);
#endif
}

// Whether files here may be unnamed (O_TMPFILE): only then does the tool
// leave nothing even after SIGKILL.
bool takes_unnamed_files(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

struct signal_case {
    const char *what;
    int sig;
    bool ignored_at_start;  // as nohup, or a script's background job, starts it
    bool named;             // /proc hidden, so that the tool writes a hidden named file
};

// A signal that ends the tool leaves nothing, neither OUTPUT nor its
// temporary file, whichever kind it writes; one that was ignored when the
// tool started is ignored throughout, and the capture completes.
TEST(Capture, SignalsLeaveNothingOrAreIgnored)
{
    const signal_case cases[] = {
        {"SIGQUIT", SIGQUIT, false, false},  {"SIGUSR1, named file", SIGUSR1, false, true},
        {"SIGUSR2", SIGUSR2, false, false},  {"SIGPIPE, named file", SIGPIPE, false, true},
        {"SIGALRM", SIGALRM, false, false},  {"SIGVTALRM, named file", SIGVTALRM, false, true},
        {"SIGKILL", SIGKILL, false, false},  {"SIGHUP under nohup", SIGHUP, true, false},
        {"SIGINT ignored, named file", SIGINT, true, true},
    };
    for (const signal_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string assets = make_temp_dir(), out = make_temp_dir();
        ASSERT_TRUE(write_fixture_assets(assets));
        if (c.named && why_proc_stays()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": " << why_proc_stays() << "\n";
            continue;
        }
        if (c.sig == SIGKILL && !takes_unnamed_files(out)) {
            std::cout << "[ SKIPPED  ] " << c.what << ": the file system here takes no unnamed files\n";
            continue;
        }
        run_options o;
        o.signal_number = c.sig;
        o.signal_after_ms = 200;
        o.watch_folder = out;
        o.hide_proc = c.named;
        if (c.ignored_at_start)
            o.ignored_signal = c.sig;
        const std::string file = out + "/a.mkv";
        const tool_run r = run_capture({"--lossless", "--frames", "400", assets, file}, o);
        if (c.ignored_at_start) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(folder_entries(out), std::vector<std::string>{"a.mkv"});
        } else {
            EXPECT_EQ(r.status, 128 + c.sig) << r.err;
            EXPECT_EQ(folder_entries(out), std::vector<std::string>{}) << "left behind";
        }
        remove_tree(assets);
        remove_tree(out);
    }
}

// POSIX ACL in its extended-attribute form: the owner, one named user, the
// owning group, the mask and others, each with its permission bits.
std::string acl_with_user(int owner, int uid, int user, int group, int mask, int other)
{
    std::string a;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            a += char(v >> (8 * i));
    };
    put(2, 4);  // version
    const uint32_t none = 0xffffffffu;
    const uint32_t entries[][3] = {{0x01, uint32_t(owner), none}, {0x02, uint32_t(user), uint32_t(uid)},
                                   {0x04, uint32_t(group), none}, {0x10, uint32_t(mask), none},
                                   {0x20, uint32_t(other), none}};
    for (const auto &e : entries)
        put(e[0], 2), put(e[1], 2), put(e[2], 4);
    return a;
}

std::string acl_of(const std::string &path)
{
    char value[256];
    const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
    return n > 0 ? std::string(value, size_t(n)) : std::string();
}

struct access_case {
    const char *what;
    std::string name;      // OUTPUT's name in its folder
    int old_mode;          // of the OUTPUT replaced; -1: none before
    bool with_acl;         // the old one also lets uid 65534 read it
    int old_owner;         // uid and gid of the old one; -1: this process's
    int umask_value;
    bool named;            // the tool's hidden named file rather than an unnamed one
    int new_mode;          // what the new OUTPUT must have
};

// A replaced OUTPUT is open to no one more than before: its mode, owner
// (where this process may give it) and ACL stay. A new one follows the
// umask. A name as long as the folder takes is fine either way.
TEST(Capture, OutputKeepsItsAccessAndAnyName)
{
    const std::string longest = std::string(251, 'n') + ".mkv";  // 255 bytes
    const access_case cases[] = {
        {"private, with an ACL", "a.mkv", 0600, true, -1, 022, false, 0640},
        {"private, with an ACL, named file", "a.mkv", 0600, true, -1, 022, true, 0640},
        {"group-readable, another user's", "a.mkv", 0640, false, 65534, 022, false, 0640},
        {"readable by all", "a.mkv", 0644, false, -1, 077, false, 0644},
        {"new, umask 077", "a.mkv", -1, false, -1, 077, false, 0600},
        {"new, umask 022", "a.mkv", -1, false, -1, 022, true, 0644},
        {"new, a name of 255 bytes", longest, -1, false, -1, 022, false, 0644},
        {"replacing a name of 255 bytes, named file", longest, 0600, false, -1, 022, true, 0600},
    };
    for (const access_case &c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.named || c.old_owner >= 0) && geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.what << ": needs root\n";
            continue;
        }
        if (c.named && why_proc_stays()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": " << why_proc_stays() << "\n";
            continue;
        }
        const std::string assets = make_temp_dir(), out = make_temp_dir();
        ASSERT_TRUE(write_fixture_assets(assets));
        const std::string file = out + "/" + c.name;
        std::string acl;
        if (c.old_mode >= 0) {
            ASSERT_TRUE(write_file(file, "a capture from before"));
            ASSERT_EQ(chmod(file.c_str(), c.old_mode), 0);
            if (c.old_owner >= 0) {
                ASSERT_EQ(chown(file.c_str(), c.old_owner, c.old_owner), 0);
            }
            if (c.with_acl) {
                acl = acl_with_user(6, 65534, 4, 0, 4, 0);
                if (setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
                    std::cout << "[ SKIPPED  ] " << c.what << ": no ACLs here (" << strerror(errno) << ")\n";
                    remove_tree(assets);
                    remove_tree(out);
                    continue;
                }
            }
        }
        struct stat old = {};
        stat(file.c_str(), &old);
        run_options o;
        o.umask_value = c.umask_value;
        o.hide_proc = c.named;
        const tool_run r = run_capture({"--lossless", "--frames", "2", assets, file}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(folder_entries(out), std::vector<std::string>{c.name});
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 1000);
        EXPECT_EQ(st.st_mode & 07777, mode_t(c.new_mode)) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(acl_of(file), acl);
        if (c.old_owner >= 0) {
            EXPECT_EQ(st.st_uid, old.st_uid);
            EXPECT_EQ(st.st_gid, old.st_gid);
        }
        remove_tree(assets);
        remove_tree(out);
    }
}

// On a terminal the progress counts every frame composed, those before
// --from too, so that it starts at once and its time left is true.
TEST(Capture, ProgressCountsTheFramesBeforeFrom)
{
    const std::string assets = make_temp_dir(), out = make_temp_dir();
    ASSERT_TRUE(write_fixture_assets(assets));
    run_options o;
    o.on_terminal = true;
    const tool_run r = run_capture({"--from", "60", "--frames", "5", assets, out + "/a.mkv", "--lossless"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\rframe 1 of 65 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\rframe 65 of 65  100%"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" of 5 "), std::string::npos) << r.err;
    remove_tree(assets);
    remove_tree(out);
}

struct form_case {
    const char *name;
    bool lossless;
    AVCodecID video, audio;
    bool named = false;  // written through a hidden named file (/proc hidden)
};

// Every container and form the tool writes with sound, decoded as a player
// would: picture and sound both start at 0 and last frames x 33 ms. (The
// silent WebP preview's timing is checked with libwebp above.) An MP4's
// index is moved to the front by reading the file again by its name, so
// both kinds of temporary file are tried.
TEST(Capture, EveryFormStartsPictureAndSoundTogether)
{
    const int frames = 5;
    const form_case cases[] = {
        {"a.mp4", false, AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
        {"a.mov", false, AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
        {"a.MP4", false, AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
        {"a.mkv", true, AV_CODEC_ID_FFV1, AV_CODEC_ID_FLAC},
        {"named.mp4", false, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, true},
    };
    const std::string assets = make_temp_dir(), out = make_temp_dir();
    ASSERT_TRUE(write_fixture_assets(assets));
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = out + "/" + c.name;
        std::vector<std::string> args = {"--frames", std::to_string(frames), assets, file};
        if (c.lossless)
            args.insert(args.begin(), "--lossless");
        if (c.named && why_proc_stays()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << why_proc_stays() << "\n";
            continue;
        }
        run_options o;
        o.hide_proc = c.named;
        const tool_run r = run_capture(args, o);
        ASSERT_EQ(r.status, 0) << r.err;
        if (!c.lossless) {
            const std::vector<std::string> boxes = mp4_boxes(read_file(file));
            const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
            EXPECT_TRUE(moov != boxes.end() && std::find(boxes.begin(), moov, "mdat") == moov)
                << "the index must come before the data";
        }
        media_file m;
        ASSERT_TRUE(read_media(file, m));
        ASSERT_NE(m.video, nullptr);
        ASSERT_NE(m.audio, nullptr);
        EXPECT_EQ(m.video->codec_id, c.video);
        EXPECT_EQ(m.audio->codec_id, c.audio);
        ASSERT_EQ(m.video_pts_ms.size(), size_t(frames));
        EXPECT_EQ(m.video_pts_ms[0], 0);
        EXPECT_NEAR(m.first_audio_s, 0.0, 0.5 / 44100);
        EXPECT_NEAR(m.file_duration_s, frames * 0.033, 0.0015);
        // Sound from its first sample: the tiny module's note starts at once.
        ASSERT_GT(m.samples.size(), 2u * 256);
        int loudest_opening = 0;
        for (size_t i = 0; i < 2 * 256; i++)
            loudest_opening = std::max(loudest_opening, std::abs(int(m.samples[i])));
        EXPECT_GT(loudest_opening, 1000);
        remove(file.c_str());
    }
    remove_tree(assets);
    remove_tree(out);
}

// A module shorter than its header says is captured when asked for, as
// far as it goes, with the shortfall said.
TEST(Capture, ShortModuleWhenAskedFor)
{
    const std::string assets = make_temp_dir(), out = make_temp_dir();
    ASSERT_TRUE(write_fixture_assets(assets));
    damage_module(assets, module_cut_in_samples);
    const std::string file = out + "/a.mkv";
    const tool_run r = run_capture({"--allow-short-module", "--lossless", "--frames", "3", assets, file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quellbrook-capture: badboy.mod: 40 bytes shorter than its header says (sample data "
                         "missing); captured as far as it goes (--allow-short-module)\n"),
              std::string::npos)
        << r.err;
    media_file m;
    ASSERT_TRUE(read_media(file, m));
    EXPECT_EQ(m.video_pts_ms.size(), 3u);
    remove_tree(assets);
    remove_tree(out);
}

struct word_case {
    std::vector<std::string> args;
    std::vector<std::string> out_has;
};

// --help tells every option and container (where --help and --version
// stand and what they answer is cli_test.cpp's, with every program's).
TEST(Capture, HelpAndVersion)
{
    const word_case cases[] = {
        {{"--help"}, {"usage: quellbrook-capture [OPTIONS] ASSET_DIR OUTPUT\n", "--allow-short-module", "--version",
                      ".mp4 or .mov", ".webp"}},
    };
    for (const word_case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const tool_run r = run_capture(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const std::string &part : c.out_has)
            EXPECT_NE(r.out.find(part), std::string::npos) << part << " in:\n" << r.out;
    }
}

}
