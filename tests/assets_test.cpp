// The generator run as the show runs it: every file written into a fresh
// directory, each image read back through SDL_image the way the show reads
// it. The module's content is the music's own tests' matter (music_test).

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const image_names[] = {
    "heightmap.png", "texture.png", "texture2.png", "texture3.png", "texture4.png", "texture5.png",
    "tunnel_u.png", "text.png", "text2.png", "text3.png", "text4.png", "text5.png", "text6.png",
    "text7.png", "text8.png", "text9.png", "pic1.png", "pic2.png", "pic3.png", "pic4.png",
    "pic5.png", "pic6.png", "logo.png"};

struct run_result {
    int status;
    std::string errors;
    std::string out;  // what it printed on stdout
};

std::string read_bytes(const fs::path &path);

// The generator with these arguments, its stderr and stdout captured;
// in_child, if given, runs in the child just before the generator replaces
// it, under its process id.
run_result run_generator_with(const std::vector<std::string> &args, const std::function<void()> &in_child = {})
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {-1, "pipe failed", ""};
    char out_name[] = "/tmp/qb-assets-out-XXXXXX";
    const int out_fd = mkstemp(out_name);
    if (out_fd < 0)
        return {-1, "mkstemp failed", ""};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 2);
        dup2(out_fd, 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (in_child)
            in_child();
        std::vector<char *> argv = {const_cast<char *>(QB_ASSETS_BIN)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(QB_ASSETS_BIN, argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    close(out_fd);
    std::string errors;
    char chunk[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0)
        errors.append(chunk, (size_t)n);
    close(pipe_fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    const std::string out = read_bytes(out_name);
    unlink(out_name);
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, errors, out};
}

run_result run_generator(const std::string &dir, const std::function<void()> &in_child = {})
{
    return run_generator_with({dir}, in_child);
}

std::string read_bytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path fresh_dir(const char *tag)
{
    std::string pattern = (fs::temp_directory_path() / (std::string("qb-assets-") + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// Raw value of a pixel as the show reads it: its bytes, little-endian.
uint32_t raw(const SDL_Surface *s, int x, int y)
{
    const uint8_t *p = (const uint8_t *)s->pixels + y * s->pitch + x * s->format->BytesPerPixel;
    uint32_t v = 0;
    for (int i = 0; i < s->format->BytesPerPixel; i++)
        v |= (uint32_t)p[i] << (8 * i);
    return v;
}

// Distance between two bytes read as points on a circle of 256.
int circular(int a, int b)
{
    const int d = std::abs(a - b);
    return std::min(d, 256 - d);
}

// A 256x256 image tiles when the step across its wrapping edges looks like
// a step anywhere inside: the mean difference over the 256 pairs that
// straddle the right (or bottom) edge is no larger than over the pairs of
// the roughest line inside. `diff` compares two pixels, coordinates mod 256.
template <typename Diff>
void expect_no_seam(Diff diff, const std::string &name)
{
    for (int across = 0; across < 2; across++) {
        double roughest = 0, seam = 0;
        for (int line = 0; line < 256; line++) {
            double sum = 0;
            for (int i = 0; i < 256; i++)
                sum += across ? diff(line, i, line + 1, i) : diff(i, line, i, line + 1);
            if (line == 255)
                seam = sum / 256;
            else
                roughest = std::max(roughest, sum / 256);
        }
        EXPECT_LE(seam, roughest) << name << (across ? ": left and right edges" : ": top and bottom edges");
    }
}

class generated : public ::testing::Test {
protected:
    static fs::path dir;
    static run_result result;

    static void SetUpTestSuite()
    {
        dir = fresh_dir("run");
        // A level below the temporary directory: the generator creates it.
        dir /= "show";
        result = run_generator(dir.string());
    }
    static void TearDownTestSuite() { fs::remove_all(dir.parent_path()); }

    static SDL_Surface *load(const char *name)
    {
        SDL_Surface *s = IMG_Load((dir / name).c_str());
        EXPECT_NE(s, nullptr) << name << ": " << IMG_GetError();
        return s;
    }
};

fs::path generated::dir;
run_result generated::result;

TEST_F(generated, SucceedsSilentlyAndWritesExactlyTheShowsFiles)
{
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    std::set<std::string> expected(std::begin(image_names), std::end(image_names));
    expected.insert("badboy.mod");
    std::set<std::string> found;
    for (const auto &entry : fs::directory_iterator(dir))
        found.insert(entry.path().filename().string());
    // No temporary file may be left beside them.
    EXPECT_EQ(found, expected);
}

TEST_F(generated, ImagesLoadWithTheSizeAndPixelWidthTheShowReads)
{
    struct expectation {
        const char *name;
        int w, h, bytes_per_pixel;
    };
    // One byte per pixel where the show reads only the first; colour maps
    // carry four so their colours survive; texts need a second byte.
    const expectation cases[] = {
        {"heightmap.png", 256, 256, 1}, {"texture.png", 256, 256, 4}, {"texture2.png", 256, 256, 4},
        {"texture3.png", 256, 256, 4}, {"texture4.png", 256, 256, 4}, {"texture5.png", 256, 256, 4},
        {"tunnel_u.png", 512, 384, 1}, {"text.png", 512, 384, 3}, {"text2.png", 512, 384, 3},
        {"text3.png", 512, 384, 3}, {"text4.png", 512, 384, 3}, {"text5.png", 512, 384, 3},
        {"text6.png", 512, 384, 3}, {"text7.png", 512, 384, 3}, {"text8.png", 512, 384, 3},
        {"text9.png", 512, 384, 3}, {"pic1.png", 512, 384, 3}, {"pic2.png", 512, 384, 3},
        {"pic3.png", 512, 384, 3}, {"pic4.png", 512, 384, 3}, {"pic5.png", 512, 384, 3},
        {"pic6.png", 512, 384, 3}, {"logo.png", 512, 113, 4},
    };
    for (const expectation &e : cases) {
        SDL_Surface *s = load(e.name);
        if (!s)
            continue;
        EXPECT_EQ(s->w, e.w) << e.name;
        EXPECT_EQ(s->h, e.h) << e.name;
        EXPECT_EQ(s->format->BytesPerPixel, e.bytes_per_pixel) << e.name;
        SDL_FreeSurface(s);
    }
}

TEST_F(generated, HeightsUseTheWholeRangeAndTileWithoutASeam)
{
    SDL_Surface *s = load("heightmap.png");
    ASSERT_NE(s, nullptr);
    auto h = [&](int x, int y) { return (int)(raw(s, x & 255, y & 255) & 0xff); };
    int lo = 255, hi = 0, steepest = 0;
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            lo = std::min(lo, h(x, y));
            hi = std::max(hi, h(x, y));
            steepest = std::max({steepest, std::abs(h(x + 1, y) - h(x, y)), std::abs(h(x, y + 1) - h(x, y))});
        }
    EXPECT_LE(lo, 10);
    EXPECT_GE(hi, 245);
    // Nowhere a cliff, not even across the edges, where the landscape wraps.
    EXPECT_LE(steepest, 40);
    expect_no_seam([&](int x0, int y0, int x1, int y1) { return std::abs(h(x1, y1) - h(x0, y0)); },
                   "heightmap.png");
    SDL_FreeSurface(s);
}

// The show copies a colour map's raw values into its working format, where
// the first byte is alpha: anything below 255 would let old frames show
// through when the picture is presented.
TEST_F(generated, ColourMapsAreOpaqueToTheShowAndEachHasItsOwnMood)
{
    const char *const names[] = {"texture.png", "texture2.png", "texture3.png", "texture4.png", "texture5.png"};
    std::vector<std::vector<double>> means;
    for (const char *name : names) {
        SDL_Surface *s = load(name);
        ASSERT_NE(s, nullptr);
        long transparent = 0;
        double sum[3] = {0, 0, 0};
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                const uint32_t v = raw(s, x, y);
                transparent += (v & 0xff) != 0xff;
                // As the show sees it: red bits 24..31, green 16..23, blue 8..15.
                sum[0] += v >> 24;
                sum[1] += (v >> 16) & 0xff;
                sum[2] += (v >> 8) & 0xff;
            }
        EXPECT_EQ(transparent, 0) << name;
        means.push_back({sum[0] / 65536, sum[1] / 65536, sum[2] / 65536});
        SDL_FreeSurface(s);
    }
    for (size_t a = 0; a < means.size(); a++)
        for (size_t b = a + 1; b < means.size(); b++) {
            double d = 0;
            for (int c = 0; c < 3; c++)
                d += std::abs(means[a][c] - means[b][c]);
            EXPECT_GT(d, 40) << names[a] << " and " << names[b] << " look alike";
        }
}

// The landscape scrolls across both edges of a colour map: a seam there
// would run through the tunnel as a hard line.
TEST_F(generated, ColourMapsTileWithoutASeam)
{
    const char *const names[] = {"texture.png", "texture2.png", "texture3.png", "texture4.png", "texture5.png"};
    for (const char *name : names) {
        SDL_Surface *s = load(name);
        ASSERT_NE(s, nullptr);
        // Colour difference as the show sees it: bytes 1..3 of the raw value.
        expect_no_seam(
            [&](int x0, int y0, int x1, int y1) {
                const uint32_t a = raw(s, x0 & 255, y0 & 255), b = raw(s, x1 & 255, y1 & 255);
                int d = 0;
                for (int shift = 8; shift < 32; shift += 8)
                    d += std::abs((int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff));
                return d;
            },
            name);
        SDL_FreeSurface(s);
    }
}

TEST_F(generated, TunnelAnglesGoRoundOnceWithoutASeam)
{
    SDL_Surface *s = load("tunnel_u.png");
    ASSERT_NE(s, nullptr);
    std::set<int> seen;
    int worst = 0;
    for (int y = 0; y < 384; y++)
        for (int x = 0; x < 512; x++) {
            const int u = raw(s, x, y) & 0xff;
            seen.insert(u);
            // Near the centre the angle must change fast; away from it,
            // neighbours differ by at most one column, across 255 -> 0 too.
            const int dx = x - 256, dy = y - 192;
            if (dx * dx + dy * dy < 48 * 48)
                continue;
            if (x < 511)
                worst = std::max(worst, circular(u, raw(s, x + 1, y) & 0xff));
            if (y < 383)
                worst = std::max(worst, circular(u, raw(s, x, y + 1) & 0xff));
        }
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_LE(worst, 1);
    // A quarter turn apart on each axis.
    EXPECT_EQ(circular(raw(s, 500, 192) & 0xff, raw(s, 256, 20) & 0xff), 64);
    EXPECT_EQ(circular(raw(s, 10, 192) & 0xff, raw(s, 500, 192) & 0xff), 128);
    SDL_FreeSurface(s);
}

// The show reads a text's level from each pixel's second byte: 0..91 keeps
// the tunnel's light, 255 blacks it out.
TEST_F(generated, TextsHaveLettersAtFullLightRingedInBlackAndDiffer)
{
    std::set<std::string> distinct;
    for (int i = 0; i < 9; i++) {
        const std::string name = i == 0 ? "text.png" : "text" + std::to_string(i + 1) + ".png";
        SDL_Surface *s = load(name.c_str());
        ASSERT_NE(s, nullptr);
        long letters = 0, black = 0;
        std::string levels;
        for (int y = 0; y < 384; y++)
            for (int x = 0; x < 512; x++) {
                const int level = (raw(s, x, y) >> 8) & 0xff;
                letters += level <= 10;
                black += level >= 245;
                levels += (char)level;
            }
        const long all = 512 * 384;
        EXPECT_GT(letters, all / 50) << name;
        EXPECT_LT(letters, all / 2) << name;
        EXPECT_GT(black, all / 50) << name;
        distinct.insert(levels);
        SDL_FreeSurface(s);
    }
    EXPECT_EQ(distinct.size(), 9u);
}

TEST_F(generated, PicturesAreDistinctAndNotFlat)
{
    std::set<std::string> distinct;
    for (int i = 1; i <= 6; i++) {
        const std::string name = "pic" + std::to_string(i) + ".png";
        SDL_Surface *s = load(name.c_str());
        ASSERT_NE(s, nullptr);
        // Spread of the colours about their mean, all three channels.
        double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
        for (int y = 0; y < s->h; y++)
            for (int x = 0; x < s->w; x++) {
                const uint8_t *p = (const uint8_t *)s->pixels + y * s->pitch + x * 3;
                for (int c = 0; c < 3; c++) {
                    sum[c] += p[c];
                    squares[c] += (double)p[c] * p[c];
                }
            }
        const double n = (double)s->w * s->h;
        double variance = 0;
        for (int c = 0; c < 3; c++)
            variance += squares[c] / n - (sum[c] / n) * (sum[c] / n);
        EXPECT_GT(variance, 3 * 30.0 * 30.0) << name << " is nearly flat";
        distinct.insert(read_bytes(dir / name));
        SDL_FreeSurface(s);
    }
    EXPECT_EQ(distinct.size(), 6u);
}

TEST_F(generated, LogoIsClearAroundTheLettersWithSoftEdges)
{
    SDL_Surface *s = load("logo.png");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->format->Amask, 0u);
    long clear = 0, solid = 0, soft = 0;
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++) {
            Uint8 r, g, b, a;
            SDL_GetRGBA(raw(s, x, y), s->format, &r, &g, &b, &a);
            clear += a == 0;
            solid += a == 255;
            soft += a > 0 && a < 255;
        }
    const long all = (long)s->w * s->h;
    EXPECT_GT(clear, all / 5);
    EXPECT_GT(solid, all / 5);
    EXPECT_GT(soft, all / 50);
    // The corners show the tunnel.
    for (int corner : {0, s->w - 1}) {
        Uint8 r, g, b, a;
        SDL_GetRGBA(raw(s, corner, 0), s->format, &r, &g, &b, &a);
        EXPECT_EQ(a, 0);
    }
    SDL_FreeSurface(s);
}

TEST_F(generated, SecondRunWritesTheSameBytes)
{
    ASSERT_EQ(result.status, 0);
    const fs::path again = fresh_dir("again");
    const run_result second = run_generator(again.string());
    ASSERT_EQ(second.status, 0) << second.errors;
    // The module's bytes are held steady by the music's own tests.
    for (const char *name : image_names)
        EXPECT_EQ(read_bytes(dir / name), read_bytes(again / name)) << name << " differs between runs";
    fs::remove_all(again);
}

// Links planted under every temporary name that the generator's process
// could have picked in advance (beside each file, with its process id)
// must not lead it to write anywhere else: it makes its own names.
TEST(generator, WritesNothingThroughLinksPlantedAtTemporaryNames)
{
    const fs::path base = fresh_dir("links");
    const fs::path dir = base / "show", victim = base / "victim";
    fs::create_directory(dir);
    std::ofstream(victim) << "not to be overwritten";
    std::vector<std::string> names(std::begin(image_names), std::end(image_names));
    names.push_back("badboy.mod");
    const run_result r = run_generator(dir.string(), [&] {
        const std::string pid = std::to_string((long)getpid());
        for (const std::string &name : names)
            for (const std::string &planted : {"." + name + ".tmp" + pid, name + ".tmp" + pid, "." + name + ".tmp"})
                if (symlink(victim.c_str(), (dir / planted).c_str()) != 0)
                    _exit(126);
    });
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(read_bytes(victim) == "not to be overwritten") << "written through a planted link";
    std::set<std::string> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (!fs::is_symlink(entry.symlink_status()))
            files.insert(entry.path().filename().string());
    EXPECT_EQ(files, std::set<std::string>(names.begin(), names.end())) << "the show's files, and nothing else";
    fs::remove_all(base);
}

#ifdef QB_SOURCE_DIR
// The Makefile's rule for the show's folder (the one `make run` plays in),
// run on its own with this build's generator.
std::string make_generate(const fs::path &show, int *status)
{
    const std::string command = "make --no-print-directory -s -C '" QB_SOURCE_DIR "' generate BUILD='" +
                                fs::path(QB_ASSETS_BIN).parent_path().string() + "' SHOW='" + show.string() +
                                "' 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char chunk[256];
    size_t n;
    while (p && (n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    *status = p ? pclose(p) : -1;
    return out;
}

TEST(generator, MakeRegeneratesWhenAnyFileIsMissing)
{
    const fs::path base = fresh_dir("make"), show = base / "show";
    int status = 0;
    EXPECT_NE(make_generate(show, &status).find("generating"), std::string::npos);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(make_generate(show, &status), "") << "made anew with every file there";
    for (const char *name : {"badboy.mod", "logo.png"}) {
        SCOPED_TRACE(name);
        fs::remove(show / name);
        EXPECT_NE(make_generate(show, &status).find("generating"), std::string::npos);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(fs::is_regular_file(show / name));
    }
    fs::remove_all(base);
}
#endif

struct argument_case {
    std::vector<std::string> args;
    int status;
    std::string out;     // all of stdout, or "*" for the usage text and more
    std::string error;   // part of stderr; "" when stderr must be empty
    std::string made;    // the one folder it makes in the working directory, "" for none
};

// A folder whose name starts with '-' is reachable after --, and filled
// (every other word that looks like an option is refused, not taken for a
// folder to fill with 24 files: cli_test.cpp's table, with every program's).
TEST(generator, OptionsAreAnsweredOrRefusedNotTakenForAFolder)
{
    const std::string usage = "usage: quellbrook-assets [--] DIR\n";
    const argument_case cases[] = {
        {{"--", "--x"}, 0, "", "", "--x"},
        {{"./-x"}, 0, "", "", "-x"},
    };
    for (const argument_case &c : cases) {
        std::string args;
        for (const std::string &a : c.args)
            args += " " + a;
        SCOPED_TRACE(args);
        const fs::path cwd = fresh_dir("args");
        const run_result r = run_generator_with(c.args, [&] {
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
        });
        EXPECT_EQ(r.status, c.status) << r.errors;
        if (c.out == "*") {
            EXPECT_EQ(r.out.compare(0, usage.size(), usage), 0) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        if (c.error.empty()) {
            EXPECT_EQ(r.errors, "");
        } else {
            EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
        }
        std::vector<std::string> made;
        for (const auto &entry : fs::directory_iterator(cwd))
            made.push_back(entry.path().filename().string());
        EXPECT_EQ(made, c.made.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.made});
        if (!c.made.empty()) {
            EXPECT_EQ(std::distance(fs::directory_iterator(cwd / c.made), fs::directory_iterator()), 24);
        }
        fs::remove_all(cwd);
    }
}

// A disk that fills up mid-write, as a file size limit stages it (the
// write fails as on a full disk): one line of the tool's own, status 1,
// and none of libpng's ahead of it. The limit lets the module through and
// stops the first large image halfway, inside libpng.
TEST(generator, FullDiskIsTheToolsOneLine)
{
    const fs::path dir = fresh_dir("full") / "show";
    const run_result r = run_generator_with({dir.string()}, [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small = {170000, 170000};
        setrlimit(RLIMIT_FSIZE, &small);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors.rfind("quellbrook-assets: ", 0), 0u) << r.errors;
    EXPECT_EQ(r.errors.find("libpng"), std::string::npos) << r.errors;
    fs::remove_all(dir.parent_path());
}

TEST(generator, UnusableDirectoryIsReportedWithStatusOne)
{
    const fs::path base = fresh_dir("bad");
    const fs::path file = base / "plain-file";
    std::ofstream(file) << "not a directory";
    struct bad_case {
        const char *what;
        fs::path dir;
    };
    const bad_case cases[] = {
        {"a regular file", file},
        {"a path under a regular file", file / "show"},
    };
    for (const bad_case &c : cases) {
        const run_result r = run_generator(c.dir.string());
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.errors.find(c.dir.string()), std::string::npos)
            << c.what << ": the message should name the directory: " << r.errors;
    }
    // Nothing was written beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1);
    fs::remove_all(base);
}

}  // namespace
