// The real show binary, run headless in a folder of assets made here.

#include <gtest/gtest.h>

#include <SDL_image.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "png_write.h"
#include "run_show.h"

namespace {

// Any id that no file here belongs to will do; this is nobody's.
const int unprivileged_uid = 65534;

std::string fixture_folder()
{
    const std::string dir = make_temp_dir();
    if (!write_fixture_assets(dir))
        ADD_FAILURE() << "cannot write the fixture assets into " << dir;
    return dir;
}

void remove_folder(const std::string &dir)
{
    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0)
        ADD_FAILURE() << command;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool is_png(const std::string &name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
}

std::string random_bytes(size_t n)
{
    std::string s(n, '\0');
    uint32_t seed = 12345;
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = (char)(seed >> 24);
    }
    return s;
}

// A PNG is cut halfway through its image data, so that its header reads
// well and the decoder fails late. The module is cut inside its 1084-byte
// header: libopenmpt plays a MOD cut anywhere after it, as a shorter song.
std::string truncated(const std::string &file, const std::string &bytes)
{
    if (!is_png(file))
        return bytes.substr(0, 1083);
    const size_t idat = bytes.find("IDAT");
    if (idat == std::string::npos || idat < 4)
        return bytes.substr(0, bytes.size() / 2);
    const uint32_t length = (uint8_t)bytes[idat - 4] << 24 | (uint8_t)bytes[idat - 3] << 16 |
                            (uint8_t)bytes[idat - 2] << 8 | (uint8_t)bytes[idat - 1];
    return bytes.substr(0, idat + 4 + length / 2);
}

// Every image as the show's loader gives it: its size and pixel width.
struct loaded {
    int w = 0, h = 0, bytes = 0;
};

loaded load(const std::string &path)
{
    loaded l;
    if (SDL_Surface *s = IMG_Load(path.c_str())) {
        l = {s->w, s->h, s->format->BytesPerPixel};
        SDL_FreeSurface(s);
    }
    return l;
}

// w x h pixels of 'channels' bytes, with values that vary across the image
// so that every byte of a raw value is exercised.
bool write_pattern_png(const std::string &path, int w, int h, int channels)
{
    const size_t stride = (size_t)w * channels;
    std::vector<uint8_t> p(stride * h);
    for (int y = 0; y < h; y++)
        for (size_t i = 0; i < stride; i++)
            p[y * stride + i] = (uint8_t)(i * 7 + y * 13);
    return write_png(path.c_str(), w, h, channels, p.data(), stride);
}

// What the disk audio driver wrote: 16-bit stereo frames, native order.
std::vector<int16_t> samples_in(const std::string &path)
{
    const std::string bytes = read_file(path);
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty())
        memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

int loudest(const std::vector<int16_t> &s, size_t from, size_t to)
{
    int peak = 0;
    for (size_t i = from; i < to && i < s.size(); i++)
        peak = std::max(peak, std::abs((int)s[i]));
    return peak;
}

// The sound device is SDL's disk driver, writing into a folder of its own
// so that the asset folder stays as it was. The driver announces itself on
// stderr; own_lines() takes its lines out of what the show wrote there.
struct audio_capture {
    std::string dir = make_temp_dir(), file = dir + "/audio.raw";
    std::vector<std::pair<std::string, std::string>> env(std::vector<std::pair<std::string, std::string>> more = {}) const
    {
        more.insert(more.begin(), {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", file}});
        return more;
    }
    ~audio_capture() { remove_folder(dir); }
    static std::string own_lines(const std::string &err)
    {
        std::istringstream lines(err);
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("CRITICAL: You are using the SDL disk i/o audio driver!", 0) != 0 &&
                line.rfind("CRITICAL:  Writing to file [", 0) != 0)
                kept += line + "\n";
        return kept;
    }
};

struct status_case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> env;
    bool remove_module;
    std::string out;
    // What stderr must say, in parts ("@DIR" stands for the folder);
    // nothing at all when empty.
    std::vector<std::string> err_has;
};

// Start-up under the sanitizers is slower; time bounds grow with it.
double slowdown() { return getenv("ASAN_OPTIONS") && *getenv("ASAN_OPTIONS") ? 3 : 1; }

// Sound servers that are no use, each at a path of its own: one that takes
// the connection and never answers (it listens and never accepts: the
// kernel completes the connection all the same), one that refuses it (a
// socket bound but not listening), and none at all.
struct dead_servers {
    std::string dir = make_temp_dir();
    std::string silent = dir + "/silent", refusing = dir + "/refusing", missing = dir + "/missing";
    int fds[2] = {-1, -1};
    dead_servers()
    {
        for (int i = 0; i < 2; ++i) {
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            snprintf(a.sun_path, sizeof a.sun_path, "%s", (i ? refusing : silent).c_str());
            fds[i] = socket(AF_UNIX, SOCK_STREAM, 0);
            if (fds[i] < 0 || bind(fds[i], reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
                (i == 0 && listen(fds[i], 16) != 0))
                perror("dead_servers");
        }
    }
    ~dead_servers()
    {
        for (int fd : fds)
            close(fd);
        for (const std::string &p : {silent, refusing})
            remove(p.c_str());
        rmdir(dir.c_str());
    }
};

// Every start-up that fails ends with status 1 before the video mode is set
// and before the music starts: nothing is presented, nothing is heard. The
// status lines are the show's own; stderr explains the failure: what SDL
// said about the sound output, what is wrong with the module file and how
// to get one, or that there is no display. A whole run is below, on the
// real assets.
TEST(Show, FailedStartUpSetsNoVideoModeAndPlaysNothing)
{
    const std::string no_sound = "quellbrook: the sound output did not open: ";
    const std::string without_sound = "quellbrook: SDL_AUDIODRIVER=dummy runs the show without sound\n";
    const dead_servers servers;
    // SDL's choice of output, as a user has it, for the server that never
    // answers; its pulseaudio driver for the others, so that a sound card
    // on the machine cannot step in.
    const auto server_at = [](const std::string &path, const char *driver) {
        return std::vector<std::pair<std::string, std::string>>{
            {"SDL_AUDIODRIVER", driver}, {"PULSE_SERVER", "unix:" + path}, {"XDG_RUNTIME_DIR", env_unset}};
    };
    const status_case cases[] = {
        {"a sound server that never answers", server_at(servers.silent, env_unset.c_str()), false,
         "fmod ei m\xe4ne.\n", {no_sound, "the sound server at unix:" + servers.silent + " did not answer in 3 s"}},
        {"a sound server that refuses", server_at(servers.refusing, "pulseaudio"), false, "fmod ei m\xe4ne.\n",
         {no_sound, "no sound server at unix:" + servers.refusing + " (Connection refused)"}},
        {"no sound server there", server_at(servers.missing, "pulseaudio"), false, "fmod ei m\xe4ne.\n",
         {no_sound, "no sound server at unix:" + servers.missing + " ("}},
        {"no such sound driver", {{"SDL_AUDIODRIVER", "no-such-driver"}}, false, "fmod ei m\xe4ne.\n",
         {no_sound, "no-such-driver", without_sound}},
        // The driver starts and then fails to open its device: the reason
        // is SDL's from that failure, not from the clean-up after it.
        {"sound device cannot open",
         {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/nonexistent-folder/audio.raw"}}, false,
         "fmod ei m\xe4ne.\n", {no_sound, "/nonexistent-folder/audio.raw", without_sound}},
        {"module missing", {}, true, "fmod.\nbiisi ei m\xe4ne.\n",
         {"quellbrook: badboy.mod: missing from @DIR\n", "make run", "quellbrook-assets DIR"}},
        {"no display and no video driver asked for",
         {{"SDL_VIDEODRIVER", env_unset}, {"DISPLAY", env_unset}, {"WAYLAND_DISPLAY", env_unset}}, false, "fmod.\nbiisi.\n",
         {"quellbrook: no display"}},
        // Named but not there: SDL would fall back to a driver that shows
        // nothing, the music playing to a picture no one sees.
        {"an X display that is not there",
         {{"SDL_VIDEODRIVER", env_unset}, {"DISPLAY", ":32749"}, {"WAYLAND_DISPLAY", env_unset}, {"XDG_RUNTIME_DIR", env_unset}}, false,
         "fmod.\nbiisi.\n", {"quellbrook: no display: none could be opened at DISPLAY=:32749 ("}},
        // The driver asked for finds no display; libwayland's complaint
        // of the missing runtime folder stays off the terminal.
        {"an X display that is not there, x11 asked for",
         {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", ":32749"}, {"WAYLAND_DISPLAY", env_unset}, {"XDG_RUNTIME_DIR", env_unset}},
         false, "fmod.\nbiisi.\n", {"quellbrook: no display: SDL_VIDEODRIVER=x11 could not open one at DISPLAY=:32749 ("}},
        {"a Wayland socket that is not there",
         {{"SDL_VIDEODRIVER", env_unset}, {"DISPLAY", env_unset}, {"WAYLAND_DISPLAY", "/nonexistent-folder/wayland-0"}},
         false, "fmod.\nbiisi.\n",
         {"quellbrook: no display: none could be opened at WAYLAND_DISPLAY=/nonexistent-folder/wayland-0 ("}},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = fixture_folder();
        if (c.remove_module)
            remove((dir + "/badboy.mod").c_str());
        const audio_capture audio;
        const auto started = std::chrono::steady_clock::now();
        const show_run r = run_show(dir, audio.env(c.env));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string err = audio_capture::own_lines(r.err);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 1) << err;
        // The show's own words only, none of the libraries' for the same.
        for (const char *chatter : {"ALSA lib", "XDG_RUNTIME_DIR is invalid", "libpng"})
            EXPECT_EQ(err.find(chatter), std::string::npos) << err;
        // Whatever the sound server does; a sanitizer build starts slower.
        EXPECT_LT(took, 5.0 * slowdown());
        EXPECT_EQ(r.presented, 0);
        EXPECT_EQ(r.video_modes, 0);
        if (c.err_has.empty()) {
            EXPECT_EQ(err, "");
        }
        // SDL's own start-up may have complained of the missing display
        // before the show's lines.
        for (std::string part : c.err_has) {
            if (part.find("@DIR") != std::string::npos)
                part.replace(part.find("@DIR"), 4, dir);
            EXPECT_NE(err.find(part), std::string::npos) << part << " in:\n" << err;
        }
        EXPECT_EQ(loudest(samples_in(audio.file), 0, SIZE_MAX), 0) << "music was heard";
        remove_folder(dir);
    }
}

enum damage { missing, empty, truncated_file, random_file, directory, unreadable, narrower, shorter, fifo, device,
              over_limit };
const char *const damage_names[] = {"missing", "empty", "truncated", "random bytes", "a directory",
                                    "unreadable", "narrower", "shorter", "a FIFO", "a link to /dev/zero",
                                    "over the size limit"};

struct bad_input {
    std::string file;
    damage how;
    std::string problem;  // what stderr says after "quellbrook: " ("@DIR" stands for the folder)
};

// Damages one file of an intact folder. Images one pixel narrower or shorter
// keep the fixture's kind of PNG; the fixture holds the smallest size.
void damage_file(const std::string &dir, const bad_input &c)
{
    const std::string path = dir + "/" + c.file;
    const std::string intact = read_file(path);
    const loaded was = load(path);
    remove(path.c_str());
    switch (c.how) {
    case missing:
        break;
    case empty:
        ASSERT_TRUE(write_file(path, ""));
        break;
    case truncated_file:
        ASSERT_TRUE(write_file(path, truncated(c.file, intact)));
        break;
    case random_file:
        ASSERT_TRUE(write_file(path, random_bytes(4096)));
        break;
    case directory:
        mkdir(path.c_str(), 0755);
        break;
    case unreadable:
        ASSERT_TRUE(write_file(path, intact));
        // Everything else stays readable for whoever runs the show.
        chmod(dir.c_str(), 0755);
        for (const std::string &name : names_in(dir))
            chmod((dir + "/" + name).c_str(), 0644);
        chmod(path.c_str(), 0);
        break;
    case fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
    case device:
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        break;
    case over_limit:
        // Intact, then padded (sparsely) one byte past the 64 MiB limit.
        ASSERT_TRUE(write_file(path, intact));
        ASSERT_EQ(truncate(path.c_str(), (off_t(64) << 20) + 1), 0);
        break;
    case narrower:
    case shorter:
        ASSERT_TRUE(write_pattern_png(path, was.w - (c.how == narrower), was.h - (c.how == shorter), was.bytes));
        break;
    }
}

void expect_bad_input_refused(const bad_input &c, int as_uid = -1)
{
    const std::string dir = fixture_folder();
    damage_file(dir, c);
    const show_run r = run_show(dir, {}, 0, 0, as_uid);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.presented, 0);
    EXPECT_EQ(r.out, c.file == "badboy.mod" ? "fmod.\nbiisi ei m\xe4ne.\n" : "fmod.\nbiisi.\n");
    std::string problem = c.problem;
    if (problem.find("@DIR") != std::string::npos)
        problem.replace(problem.find("@DIR"), 4, dir);
    EXPECT_NE(r.err.find("quellbrook: " + problem), std::string::npos) << r.err;
    // Ours alone, and no sanitizer's report: libpng's own line on a PNG
    // damaged inside is kept back too.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("quellbrook: ", 0), 0u) << line;
    remove_folder(dir);
}

// Every bad input ends the show during start-up with a line on stderr that
// names the file and the problem; the module's failure also has its status
// line. Nothing is drawn either way. A missing module is in the table above.
TEST(Show, BadInputEndsStartUp)
{
    std::vector<bad_input> cases = {
        {"badboy.mod", empty, "badboy.mod: is empty, not a module"},
        {"badboy.mod", truncated_file, "badboy.mod: is not a module the show can play"},
        {"badboy.mod", random_file, "badboy.mod: is not a module the show can play"},
        {"badboy.mod", directory, "badboy.mod: is a directory, not a module"},
        {"badboy.mod", fifo, "badboy.mod: is not a regular file"},
        {"badboy.mod", device, "badboy.mod: is not a regular file"},
        {"badboy.mod", over_limit, "badboy.mod: is over the size limit of a module, 64 MiB (67108865 bytes)"},
        {"texture3.png", empty, "texture3.png: not a readable image"},
        {"text2.png", truncated_file, "text2.png: not a readable image"},
        {"tunnel_u.png", truncated_file, "tunnel_u.png: not a readable image"},
        {"texture.png", random_file, "texture.png: not a readable image"},
        {"text9.png", random_file, "text9.png: not a readable image"},
        {"pic6.png", random_file, "pic6.png: not a readable image"},
        {"pic2.png", directory, "pic2.png: is a directory, not an image"},
        {"logo.png", directory, "logo.png: is a directory, not an image"},
        {"pic5.png", fifo, "pic5.png: is not a regular file"},
        {"text3.png", device, "text3.png: is not a regular file"},
        {"heightmap.png", narrower, "heightmap.png: 255x256 pixels, needs at least 256x256"},
        {"heightmap.png", shorter, "heightmap.png: 256x255 pixels, needs at least 256x256"},
        {"texture2.png", narrower, "texture2.png: 255x256 pixels, needs at least 256x256"},
        {"texture5.png", shorter, "texture5.png: 256x255 pixels, needs at least 256x256"},
        {"tunnel_u.png", narrower, "tunnel_u.png: 511x384 pixels, needs at least 512x384"},
        {"tunnel_u.png", shorter, "tunnel_u.png: 512x383 pixels, needs at least 512x384"},
        {"text6.png", narrower, "text6.png: 511x384 pixels, needs at least 512x384"},
        {"text.png", shorter, "text.png: 512x383 pixels, needs at least 512x384"},
    };
    const std::string intact = fixture_folder();
    int images = 0;
    for (const std::string &name : names_in(intact))
        if (is_png(name)) {
            cases.push_back({name, missing, name + ": missing from @DIR\n"});
            images++;
        }
    EXPECT_EQ(images, 23) << "the fixture folder should hold every image of the show";
    remove_folder(intact);

    for (const bad_input &c : cases) {
        SCOPED_TRACE(c.file + " " + damage_names[c.how]);
        expect_bad_input_refused(c);
    }
}

// Permissions do not stop root: under root these run the show as a user
// of no privileges, or are reported as skipped.
TEST(Show, UnreadableInputEndsStartUp)
{
    const bad_input cases[] = {
        {"badboy.mod", unreadable, "badboy.mod: cannot be read (Permission denied)"},
        {"heightmap.png", unreadable, "heightmap.png: cannot be read"},
        {"pic3.png", unreadable, "pic3.png: cannot be read"},
    };
    for (const bad_input &c : cases) {
        SCOPED_TRACE(c.file + " " + damage_names[c.how]);
        int as_uid = -1;
        if (geteuid() == 0) {
            const std::string probe = fixture_folder();
            chmod(probe.c_str(), 0755);  // as damage_file leaves it
            const bool can = can_run_show_as(unprivileged_uid, probe);
            remove_folder(probe);
            if (!can)
                GTEST_SKIP() << "running as root, and cannot become uid " << unprivileged_uid;
            as_uid = unprivileged_uid;
        }
        expect_bad_input_refused(c, as_uid);
    }
}

TEST(Show, EveryBadImageIsReported)
{
    const std::string dir = fixture_folder();
    remove((dir + "/texture3.png").c_str());
    remove((dir + "/logo.png").c_str());
    remove((dir + "/text4.png").c_str());
    mkdir((dir + "/text4.png").c_str(), 0700);
    const show_run r = run_show(dir);
    EXPECT_EQ(r.status, 1);
    for (const char *m : {"texture3.png: missing", "text4.png: is a directory", "logo.png: missing"})
        EXPECT_NE(r.err.find(m), std::string::npos) << m << " in:\n" << r.err;
    EXPECT_EQ(r.presented, 0);
    remove_folder(dir);
}

struct odd_images {
    const char *what;
    int bytes;  // per pixel, in every image
    int picture_side, logo_side;
};

// Images the show must take as they come: the effects read raw values of
// any width, and the library's blit clips pictures and logo of any size.
// Every picture and the logo are shown before the end, so the whole show
// runs.
TEST(Show, OddButUsableImagesPlayToTheEnd)
{
    const odd_images cases[] = {
        {"grey, 1 byte a pixel; 1x1 pictures, 4096x4096 logo", 1, 1, 4096},
        {"RGB, 3 bytes a pixel; 4096x4096 pictures, 1x1 logo", 3, 4096, 1},
        {"RGBA, 4 bytes a pixel; 4096x4096 pictures and logo", 4, 4096, 4096},
    };
    for (const odd_images &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = fixture_folder();
        for (const std::string &name : names_in(dir)) {
            if (!is_png(name))
                continue;
            const std::string path = dir + "/" + name;
            const bool picture = name.compare(0, 3, "pic") == 0;
            // The six pictures are the same bytes: written once, copied.
            if (picture && name != "pic1.png") {
                ASSERT_TRUE(write_file(path, read_file(dir + "/pic1.png")));
                continue;
            }
            const int side = picture ? c.picture_side : name == "logo.png" ? c.logo_side : 0;
            const loaded smallest = load(path);
            const int w = side ? side : smallest.w, h = side ? side : smallest.h;
            ASSERT_TRUE(write_pattern_png(path, w, h, c.bytes)) << name;
            const loaded now = load(path);
            EXPECT_EQ(now.w, w) << name;
            EXPECT_EQ(now.bytes, c.bytes) << name << " does not load with the pixel width meant";
        }
        const show_run r = run_show(dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "fmod.\nbiisi.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.presented, 3334);
        remove_folder(dir);
    }
}

// SDL turns both into a quit request, so the show ends as if the window
// had been closed: the shutdown runs and the status is 0.
TEST(Show, InterruptAndTerminateEndItMidShow)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string dir = fixture_folder();
        const show_run r = run_show(dir, {}, 100, sig);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "fmod.\nbiisi.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_GT(r.presented, 0);
        EXPECT_LT(r.presented, 3334);
        remove_folder(dir);
    }
}

// A signal during start-up, once SDL's handlers are in place, is an end
// request like a later one: it waits for the frame loop, which ends the
// show before its first frame, status 0. The spy raises it as the video
// mode is set, with the images and the distance tables still to come.
TEST(Show, SignalDuringStartUpEndsItBeforeTheFirstFrame)
{
    for (const char *raised : {"2 before", "15 after"}) {
        SCOPED_TRACE(raised);
        const std::string dir = fixture_folder();
        const show_run r = run_show(dir, {{"QB_SPY_RAISE", raised}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "fmod.\nbiisi.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.video_modes, 1);
        EXPECT_EQ(r.presented, 0);
        EXPECT_EQ(r.images_loaded, 0) << "the show went on loading its images after the signal";
        remove_folder(dir);
    }
}

// A Ctrl-C or SIGTERM while start-up waits for a sound server that does
// not answer ends the program at once, as a key would end the show: status
// 0, no status line, nothing shown.
TEST(Show, SignalWhileWaitingForTheSoundServerEndsIt)
{
    const dead_servers servers;
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string dir = fixture_folder();
        const auto started = std::chrono::steady_clock::now();
        const show_run r = run_show(dir,
                                    {{"SDL_AUDIODRIVER", env_unset},
                                     {"PULSE_SERVER", "unix:" + servers.silent},
                                     {"XDG_RUNTIME_DIR", env_unset}},
                                    -1000, sig);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.video_modes, 0);
        EXPECT_LT(took, 1.0 + 0.5 * slowdown()) << "the signal came 1 s after the start";
        remove_folder(dir);
    }
}

// A sound device that stops taking sound: SDL's disk driver writing into
// a pipe that is full and never read, from before the show starts. A
// signal still ends the show, with status 0, its shutdown bounded. The
// test waits far longer than the bound, and only then reads the pipe, so
// that a show that waits for its device ends too, and the case fails.
TEST(Show, SignalEndsItWhileTheSoundDeviceStalls)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string dir = fixture_folder(), sound = make_temp_dir(), pipe = sound + "/audio.raw";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        const int filler = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_GE(filler, 0);
        const std::string block(4096, '\0');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);

        std::atomic<bool> ended{false}, read_at_last{false};
        std::thread unblock([&] {
            for (int ms = 0; ms < 30000 && !ended; ms += 10)
                usleep(10000);
            char chunk[65536];
            while (!ended) {
                if (read(reader, chunk, sizeof chunk) > 0)
                    read_at_last = true;
                usleep(1000);
            }
        });
        const show_run r = run_show(dir, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", pipe}}, 100, sig);
        ended = true;
        unblock.join();
        close(reader);
        EXPECT_FALSE(read_at_last) << "the show ended only once its sound device took sound again";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "fmod.\nbiisi.\n");
        EXPECT_GT(r.presented, 0);
        remove_folder(sound);
        remove_folder(dir);
    }
}

struct short_module {
    const char *what;
    size_t keep;  // bytes of the fixture's 2172-byte module
    std::string note;
};

// libopenmpt plays a MOD cut anywhere after its header, the missing part
// as silence; the show plays it too, as before, and says on stderr what is
// missing. Ended by a signal after its first frames.
TEST(Show, ShortModuleIsToldAndPlays)
{
    const short_module cases[] = {
        {"cut in its sample data", 2172 - 40,
         "quellbrook: badboy.mod: 40 bytes shorter than its header says (sample data missing); it plays as far as "
         "it goes\n"},
        {"cut to its header", 1084,
         "quellbrook: badboy.mod: 1088 bytes shorter than its header says (pattern and sample data missing); it "
         "plays as far as it goes\n"},
    };
    for (const short_module &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = fixture_folder();
        ASSERT_TRUE(write_file(dir + "/badboy.mod", tiny_module().substr(0, c.keep)));
        const show_run r = run_show(dir, {}, 100, SIGTERM);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "fmod.\nbiisi.\n");
        EXPECT_EQ(r.err, c.note);
        EXPECT_GT(r.presented, 0);
        remove_folder(dir);
    }
}

struct entry {
    std::string name;
    mode_t mode;
    off_t size;
    long long mtime_ns;
    size_t hash;
    bool operator==(const entry &o) const
    {
        return name == o.name && mode == o.mode && size == o.size && mtime_ns == o.mtime_ns && hash == o.hash;
    }
};

std::ostream &operator<<(std::ostream &os, const entry &e)
{
    return os << e.name << " mode " << std::oct << e.mode << std::dec << ", " << e.size << " bytes, mtime "
              << e.mtime_ns << " ns, hash " << e.hash;
}

// The folder itself (as "."), then everything in it.
std::vector<entry> snapshot(const std::string &dir)
{
    std::vector<entry> entries;
    std::vector<std::string> names = names_in(dir);
    names.insert(names.begin(), ".");
    for (const std::string &name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        const size_t hash = S_ISREG(st.st_mode) ? std::hash<std::string>()(read_file(path)) : 0;
        entries.push_back({name, st.st_mode, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, hash});
    }
    return entries;
}

#ifdef QB_ASSETS_BIN
// A whole run, as a user sees it: the two status lines, one video mode,
// every frame from 0 to 109989 presented and the one at 110022 not, the
// music heard and then stopped, status 0. The show writes no file: the
// folder is left as it was found, to the byte and the time stamp.
TEST(Show, WholeRunOnTheRealAssets)
{
    const std::string dir = make_temp_dir();
    ASSERT_EQ(system((std::string(QB_ASSETS_BIN) + " '" + dir + "' >/dev/null").c_str()), 0);
    const std::vector<entry> before = snapshot(dir);
    ASSERT_EQ(before.size(), 25u) << "the folder, the module and 23 images";
    // Time stamps have a coarse clock on some file systems; a write during
    // the run must land on a later tick than the files were made on.
    usleep(20 * 1000);
    const audio_capture audio;
    const show_run r = run_show(dir, audio.env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "fmod.\nbiisi.\n");
    EXPECT_EQ(audio_capture::own_lines(r.err), "");
    EXPECT_EQ(r.presented, 3334);
    EXPECT_EQ(r.video_modes, 1);
    EXPECT_EQ(snapshot(dir), before);

    // The device ran from the sound library's start, so the music follows
    // some silence; it must be loud somewhere, and the end is silence again
    // (the stop's fade, then the quiet buffers before the device closes).
    const std::vector<int16_t> s = samples_in(audio.file);
    const size_t buffer_samples = 1024 * 2;
    ASSERT_GT(s.size(), 4 * buffer_samples) << "the sound device received almost nothing";
    EXPECT_GT(loudest(s, 0, s.size()), 4000) << "the music was not heard";
    EXPECT_EQ(loudest(s, s.size() - buffer_samples, s.size()), 0) << "the music did not stop";
    remove_folder(dir);
}
#endif

}  // namespace
