// Module playback: libopenmpt renders on SDL's audio thread, straight into
// the buffers the device asks for. The caller's thread only flips flags on
// the modules; everything the callback reads is changed under the audio
// lock, and the callback itself runs with that lock held.
#include "sound.h"

#include "heard_clock.h"
#include "module_file.h"
#include "module_render.h"
#include "server_link.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

struct sound_module {
    openmpt_module *mod;
    sound_module *next;
    bool playing;  // the callback renders it
    int fade_left; // frames of fade-out still to render; 0 = not fading
    // Frames rendered since the last FMUSIC_PlaySong, and how many of them
    // had been handed to the device before its latest request (read by
    // sound_heard_ms without the lock: see heard_seq).
    unsigned long long rendered;
    std::atomic<unsigned long long> taken_before;
    // The device's count of frames (device_written) where this module's
    // first frame since the last FMUSIC_PlaySong went; set by the callback.
    std::atomic<unsigned long long> start_frame;
    // The last answer of sound_heard_ms (the caller's thread only): the
    // clock never goes back, also while a burst of requests is coming in.
    double heard_told = 0;
    // Where the module's time stood at the last FMUSIC_PlaySong (0) or
    // sound_seek_ms, in ms: the heard clock counts on from there.
    double heard_base_ms = 0;
    // The file's bytes, and a second module made of them at the first seek:
    // the one the next seek renders forward while this one plays.
    std::vector<unsigned char> bytes;
    openmpt_module *spare = nullptr;
    // The last 10 ms of the music before a seek, faded out, played before
    // the music from the sought point (the callback's: under the lock).
    std::vector<float> tail;
    int tail_at = 0, tail_left = 0;
    // While the sound server is away: what was heard when it went, and
    // since when (steady seconds; -1 while a server plays). Under lost_lock.
    double lost_from_ms = 0;
    double lost_since = -1;
};

namespace {

// Set and read on the caller's thread only; the callback never sees them.
bool output_open = false;
bool exit_hook_set = false;

// Fixed while the output is open, but for a sound server found again;
// set under the lock before the first callback.
std::atomic<int> out_rate{0};
int out_channels = 0;
int fade_frames = 1;
std::atomic<int> buffer_frames{1024};  // the device's buffer, in frames, as opened
std::atomic<int> queued_frames{0};     // what the sound server holds beyond it, until it says
std::atomic<bool> server_watched{false};  // a sound server's readings come in
int asked_rate = 44100;    // FSOUND_Init's, for a device opened again

// A sound server that goes away takes the device's music with it. Until
// one answers again the callback renders silence and leaves the modules
// where they stand, and sound_heard_ms runs on at the wall clock's pace
// from what had been heard. A thread of the layer's own (server_finder)
// asks for a server four times a second, opens the device again on the one
// that answers and brings each module on to where the picture is.
std::atomic<bool> playing_silent{false};
// What the server held ahead of the listener by its first word on a new
// stream, which a stream opened again meets too (PulseAudio holds more
// than a second at first, PipeWire its target); -1 before that word.
std::atomic<int> first_held{-1};
std::mutex lost_lock;  // the modules' lost_from_ms and lost_since
// The device's lifetime: held by the finder while it opens the device
// again, and by every call of the caller's that locks the device.
std::mutex device_lock;
std::thread server_finder;
std::mutex finder_lock;
std::condition_variable finder_wake;
std::atomic<bool> finder_leaving{false};
// The viewer's pause (sound_pause), which a device opened again keeps:
// changed under lock_output, read by the finder under device_lock.
bool viewer_paused = false;

// Shared with the callback: every change happens under SDL_LockAudio.
// Only the caller's thread adds or removes modules.
sound_module *modules = nullptr;
float out_gain = 1.0f;  // sound_set_volume's; 1 multiplies every sample exactly
int silent_buffers_owed = 0;
// How far the listener has heard, as a line fitted to the device's
// requests (heard_clock.h): the callback keeps the fit and publishes the
// line after each request for sound_heard_ms.
heard_clock device_clock;
std::atomic<double> heard_line_at{0}, heard_until{-1}, heard_lag{0}, heard_given{0};
// Frames handed to the device since the output opened, which a sound
// server's readings are paired with.
std::atomic<unsigned long long> device_written{0};
// sound_heard_ms reads the device's count and time without the audio lock:
// a caller that took the lock and then lost its core to a busy machine held
// up the callback, and the sound server ran dry. The writers (the callback,
// and FMUSIC_PlaySong, under the lock) make the count odd while they write,
// so a reader that saw the same even count before and after has a
// consistent pair.
std::atomic<unsigned> heard_seq{0};

void begin_heard_write() { heard_seq.fetch_add(1, std::memory_order_acq_rel); }
void end_heard_write() { heard_seq.fetch_add(1, std::memory_order_release); }

// The callback's own scratch space.
const int chunk_frames = render_chunk_frames;
float mix_buf[chunk_frames * 2];
float voice_buf[chunk_frames * 2];

// libopenmpt renders between 8 and 192 kHz.
bool rate_usable(int rate) { return rate >= 8000 && rate <= 192000; }

// A handle from before the last FSOUND_Close, or none at all, is refused
// instead of followed.
bool known(const sound_module *m)
{
    for (const sound_module *p = modules; p; p = p->next)
        if (p == m)
            return true;
    return false;
}

// Adds what is left of a seek's faded tail, up to n frames, to mix_buf;
// returns how many frames it took.
int add_tail(sound_module *m, int n)
{
    const int t = std::min(n, m->tail_left);
    for (int i = 0; i < t; ++i, ++m->tail_at) {
        mix_buf[2 * i] += m->tail[2 * size_t(m->tail_at)];
        mix_buf[2 * i + 1] += m->tail[2 * size_t(m->tail_at) + 1];
    }
    m->tail_left -= t;
    m->rendered += unsigned(t);
    return t;
}

// Adds n frames of one module to mix_buf from frame at of the chunk,
// fading it out if asked to.
void add_voice(sound_module *m, int n, int at = 0)
{
    size_t got = render_module(m->mod, out_rate, size_t(n), voice_buf);
    m->rendered += got;
    // With endless repeat a short read only happens when libopenmpt cannot
    // go on at all; treat it as the end rather than ask again every buffer.
    if (got < size_t(n))
        m->playing = false;
    for (size_t i = 0; i < got; ++i) {
        float gain = 1.0f;
        if (m->fade_left > 0) {
            gain = fade_gain(m->fade_left, fade_frames);
            if (--m->fade_left == 0) {
                m->playing = false;
                got = i + 1;
            }
        }
        mix_buf[2 * (at + i)] += gain * voice_buf[2 * i];
        mix_buf[2 * (at + i) + 1] += gain * voice_buf[2 * i + 1];
    }
}

// Under heard_seq's odd count.
void publish_heard_line()
{
    const heard_line &l = device_clock.out;
    heard_line_at.store(l.line, std::memory_order_relaxed);
    heard_until.store(l.until, std::memory_order_relaxed);
    heard_lag.store(l.lag, std::memory_order_relaxed);
    heard_given.store(l.given, std::memory_order_relaxed);
}

void render(void *, Uint8 *stream, int len)
{
    Sint16 *out = reinterpret_cast<Sint16 *>(stream);
    int frames = len / int(sizeof(Sint16)) / out_channels;
    if (playing_silent.load(std::memory_order_acquire) || (server_watched && server_gone_away())) {
        playing_silent.store(true, std::memory_order_release);
        std::fill(out, out + frames * out_channels, Sint16(0));
        return;
    }
    bool audible = false;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const unsigned long long written = device_written.load(std::memory_order_relaxed);
    heard_clock_request(device_clock, std::chrono::duration<double>(now).count(), double(written));
    begin_heard_write();
    publish_heard_line();
    for (sound_module *m = modules; m; m = m->next) {
        m->taken_before.store(m->rendered, std::memory_order_relaxed);
        if (m->playing && m->rendered == 0)
            m->start_frame.store(written, std::memory_order_relaxed);
    }
    end_heard_write();
    for (int done = 0; done < frames;) {
        int n = std::min(chunk_frames, frames - done);
        std::fill(mix_buf, mix_buf + 2 * n, 0.0f);
        for (sound_module *m = modules; m; m = m->next) {
            if (m->playing) {
                audible = true;
                const int t = add_tail(m, n);
                if (t < n)
                    add_voice(m, n - t, t);
            }
        }
        for (int i = 0; i < n; ++i) {
            if (out_channels == 2) {
                *out++ = sample_to_s16(out_gain * mix_buf[2 * i]);
                *out++ = sample_to_s16(out_gain * mix_buf[2 * i + 1]);
            } else {
                *out++ = sample_to_s16(out_gain * (0.5f * (mix_buf[2 * i] + mix_buf[2 * i + 1])));
            }
        }
        done += n;
    }
    // Closing right after a fade could cut the last faded buffer short in
    // the device; two buffers of silence behind it let it play out.
    silent_buffers_owed = audible ? 2 : std::max(0, silent_buffers_owed - 1);
    device_written.store(written + unsigned(frames), std::memory_order_release);
}

// The device's buffer, in frames: how much one request of the device asks
// for. 1024 (23 ms at 44.1 kHz) unless the user sets SDL_AUDIO_SAMPLES,
// which SDL itself reads only for a program that asks for no size: a whole
// number from 1 to 65535 is the size wanted, anything else is not a size.
// Multiples of render_chunk_frames give the very samples a capture renders.
int buffer_frames_wanted()
{
    if (const char *v = getenv("SDL_AUDIO_SAMPLES")) {
        char *end = nullptr;
        const long n = strtol(v, &end, 10);
        if (*v >= '0' && *v <= '9' && *end == 0 && n >= 1 && n <= 65535)
            return int(n);
    }
    return 1024;
}

// A sound server (PipeWire or PulseAudio through SDL's pulseaudio driver)
// holds only about one device buffer ahead unless told otherwise, and on a
// busy machine (a compile beside the show) the threads that feed it wait
// for a core for longer than that now and then: the music had gaps of
// silence. Half a second held ahead rides that out. libpulse reads its
// target from PULSE_LATENCY_MSEC when the stream opens; a value the user
// has set stands.
const char *const server_latency_ms = "500";

// Frames of music a sound server holds ahead of the listener beyond the
// device's buffer, until the server says (server_link.h): 0 for any other
// driver (the disk driver writes at once, ALSA's own buffer is the
// device's), and through a server what PULSE_LATENCY_MSEC asks for, the
// best guess there is before its first answer.
bool through_a_server()
{
    char name[32] = "";
    return SDL_AudioDriverName(name, sizeof name) && std::string(name) == "pulseaudio";
}

int server_queue_guess(int rate)
{
    if (!through_a_server())
        return 0;
    const char *latency = getenv("PULSE_LATENCY_MSEC");
    if (!latency)
        return 0;
    char *end = nullptr;
    const long ms = strtol(latency, &end, 10);
    return *end == 0 && ms > 0 && ms <= 10000 ? int(ms * rate / 1000) : 0;
}

// Whether SDL may go through a sound server: its pulseaudio driver, or
// ALSA, whose default device is often the server too. Only then is the
// server tried first, so that one that does not answer is found out in
// seconds rather than by SDL's own wait of half a minute for each.
bool may_reach_a_server()
{
    const char *drivers = getenv("SDL_AUDIODRIVER");
    if (!drivers || !*drivers)
        return true;
    const std::string d = drivers;
    return d.find("pulse") != std::string::npos || d.find("alsa") != std::string::npos;
}

// A close request (Ctrl-C, SIGTERM, the window's close button) that came
// while the layer waited; left queued for the caller to see.
bool quit_waiting()
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    SDL_PumpEvents();
    SDL_Event event;
    return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_QUITMASK) > 0;
}

// first_count is where the device's count of frames starts: 0 on a first
// open; on a device opened again, far enough on that every module's frames
// fit behind it, so that each module's start stays a count on the device
// and the server's readings pair with it from the first.
bool open_output(int mixrate, unsigned long long first_count = 0)
{
    SDL_AudioSpec want = {};
    want.freq = mixrate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = Uint16(buffer_frames_wanted());
    want.callback = render;
    SDL_AudioSpec have = {};
    if (SDL_OpenAudio(&want, &have) < 0)
        return false;
    // Another rate is fine: rendering at the device's own rate keeps pitch
    // and tempo right with no second resampling. Any other format or layout
    // is left to SDL to convert from exactly what was asked for.
    bool usable = have.format == AUDIO_S16SYS && (have.channels == 1 || have.channels == 2) &&
                  rate_usable(have.freq);
    if (!usable) {
        SDL_CloseAudio();
        if (SDL_OpenAudio(&want, nullptr) < 0)
            return false;
        have = want;
    }
    const int queued = server_queue_guess(have.freq);
    SDL_LockAudio();
    out_rate = have.freq;
    out_channels = have.channels;
    buffer_frames = have.samples > 0 ? have.samples : want.samples;
    queued_frames = queued;
    fade_frames = fade_frames_at(out_rate);
    silent_buffers_owed = 0;
    heard_clock_reset(device_clock, buffer_frames, out_rate);
    begin_heard_write();
    publish_heard_line();
    end_heard_write();
    device_written.store(first_count, std::memory_order_relaxed);
    SDL_UnlockAudio();
    server_watched = through_a_server();
    if (server_watched)
        server_watch(have.freq, &device_written);
    else
        server_disconnect();
    return true;
}

// What a sound server holds ahead of the listener as reading r says, else
// the guess.
int server_queue_of(const server_reading &r)
{
    if (r.kind == server_reading::target)
        return int(r.queued);
    if (r.kind == server_reading::lag)
        return int(std::max(0.0, double(device_written.load(std::memory_order_acquire)) - r.heard));
    return queued_frames;
}

void fade_out(sound_module *m)
{
    if (m->playing && m->fade_left == 0)
        m->fade_left = fade_frames;
}

// The caller's lock on the device: never while the finder opens it again.
// Without a sound server there is no finder, and the device's own lock is
// all: a caller (a test) may hold that one while it calls the layer.
void lock_output()
{
    if (server_finder.joinable())
        device_lock.lock();
    SDL_LockAudio();
}

void unlock_output()
{
    SDL_UnlockAudio();
    if (server_finder.joinable())
        device_lock.unlock();
}

bool all_quiet()
{
    lock_output();
    bool quiet = silent_buffers_owed == 0;
    for (sound_module *m = modules; m; m = m->next)
        quiet = quiet && !m->playing;
    unlock_output();
    return quiet;
}

// Waits for running fades to reach the device, and then for what a sound
// server holds to be heard, since closing drops it: the fade would be cut.
// Bounded, because a device that stopped calling back must not hang the
// caller's shutdown; a large buffer takes three buffers' time to play the
// fade and its silence out. A server may hold a second or more (PulseAudio
// at first): a program asked to end must end all the same, so the wait for
// it ends 0.25 s after the close began, and the rest of the music is
// dropped. Nothing is waited for on a server that went away.
void wait_until_quiet()
{
    const auto began = std::chrono::steady_clock::now();
    if (playing_silent.load(std::memory_order_acquire))
        return;
    const long buffers_ms = 3L * buffer_frames * 1000 / out_rate;
    auto deadline = began + std::chrono::milliseconds(std::max(300L, buffers_ms));
    while (!all_quiet() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int queued = server_queue_of(server_watched ? server_latest() : server_reading{});
    const auto heard_by = std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(long(queued) * 1000 / out_rate),
                                   began + std::chrono::milliseconds(250));
    if (all_quiet() && queued > 0)
        std::this_thread::sleep_until(heard_by);
}

// The music of the time the server was away, rendered and dropped: the
// module's decoder goes on from where it stood, so that what is heard next
// is what a whole run plays at that point. In whole reads of the size the
// callback makes (render_chunk_frames), since libopenmpt's last bits
// depend on where reads are cut: frames is rounded up to them. The device
// is paused.
void render_lost_time(sound_module *m, unsigned long long frames)
{
    static float dropped[chunk_frames * 2];
    frames = (frames + chunk_frames - 1) / chunk_frames * chunk_frames;
    while (frames > 0 && m->playing) {
        const size_t n = size_t(std::min<unsigned long long>(chunk_frames, frames));
        const size_t got = render_module(m->mod, out_rate, n, dropped);
        m->rendered += got;
        frames -= n;
        if (got < n)
            m->playing = false;
    }
}

double steady_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Where module m is heard while the server is away: on from what was heard
// when it went, at the wall clock's pace. Under lost_lock.
double lost_clock_ms(const sound_module *m, double now) { return m->lost_from_ms + (now - m->lost_since) * 1000.0; }

// The device opened again on a server that answers, every playing module
// brought on to where the picture is by then, plus what the new device
// and server will hold ahead of the listener (the same guess the heard
// clock takes off until the server says), so that the music is heard in
// step. False while no server answers.
bool open_output_again()
{
    if (server_connect(0.2, [] { return finder_leaving.load(); }) != server_ready)
        return false;
    std::lock_guard<std::mutex> hold(device_lock);
    SDL_CloseAudio();
    // The modules are brought on before the device opens: SDL's thread
    // writes silence for as long as the device is paused, as much as the
    // server asks for at once, and the music would be heard only after it.
    const int rate = out_rate;
    // The clock takes the same hold off until the server's first word.
    const int held = first_held.load();
    const int queue = held > buffer_frames ? held - buffer_frames : int(queued_frames);
    const double ahead = double(queue) + buffer_frames;
    {
        std::lock_guard<std::mutex> lost(lost_lock);
        for (sound_module *m = modules; m; m = m->next)
            if (m->playing && m->lost_since >= 0) {
                const double target = lost_clock_ms(m, steady_now()) * rate / 1000.0 + ahead;
                if (target > double(m->rendered))
                    render_lost_time(m, (unsigned long long)(target - double(m->rendered)));
            }
    }
    // 2^40 frames: eight months at 44.1 kHz, and exact in a double.
    if (!open_output(asked_rate, 1ull << 40)) {
        server_disconnect();
        return false;
    }
    SDL_LockAudio();
    queued_frames = queue;
    const unsigned long long written = device_written.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lost(lost_lock);
        for (sound_module *m = modules; m; m = m->next)
            m->lost_since = -1;
    }
    // Each module's frames from here on go where they would have gone had
    // it played on this device from its start.
    begin_heard_write();
    for (sound_module *m = modules; m; m = m->next) {
        m->taken_before.store(m->rendered, std::memory_order_relaxed);
        m->start_frame.store(written - m->rendered, std::memory_order_relaxed);
    }
    end_heard_write();
    playing_silent.store(false, std::memory_order_release);
    SDL_UnlockAudio();
    SDL_PauseAudio(viewer_paused ? 1 : 0);
    fprintf(stderr, "%s: the sound server at %s answers again; the music plays on\n", program_invocation_short_name,
            server_address());
    return true;
}

// The finder's thread: four times a second, while the server is away, a
// server is asked for; never on the caller's time.
void find_servers()
{
    std::unique_lock<std::mutex> hold(finder_lock);
    while (!finder_leaving) {
        finder_wake.wait_for(hold, std::chrono::milliseconds(250));
        if (finder_leaving)
            break;
        if (server_gone_away())
            playing_silent.store(true, std::memory_order_release);
        if (!playing_silent.load(std::memory_order_acquire))
            continue;
        hold.unlock();
        try {
            open_output_again();
        } catch (...) {
        }
        hold.lock();
    }
}

void start_finding_servers()
{
    finder_leaving = false;
    playing_silent = false;
    server_finder = std::thread(find_servers);
}

void stop_finding_servers()
{
    if (!server_finder.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(finder_lock);
        finder_leaving = true;
    }
    finder_wake.notify_all();
    server_finder.join();
}

// SDL 1.2 here is a layer that unloads SDL 2 from its own destructor at
// process exit. An audio thread still running then jumps into unmapped code,
// so a program that exits without FSOUND_Close (the show does, when its
// module fails to load) would crash on the way out. atexit handlers run
// before library destructors, so closing here gets the thread out first.
void close_at_exit() { FSOUND_Close(); }

}

signed char FSOUND_Init(int mixrate, int, unsigned int)
{
    try {
        if (output_open)
            return 1;
        if (!rate_usable(mixrate)) {
            SDL_SetError("mix rate %d Hz is outside 8000 to 192000", mixrate);
            return 0;
        }
        setenv("PULSE_LATENCY_MSEC", server_latency_ms, 0);
        // A server that takes the connection and never answers would keep
        // SDL waiting for half a minute, and ALSA after it as long again.
        const double server_wait_s = 3;
        server_answer server = server_absent;
        if (may_reach_a_server()) {
            server = server_connect(server_wait_s, quit_waiting);
            switch (server) {
            case server_silent:
                SDL_SetError("the sound server at %s did not answer in %g s", server_address(), server_wait_s);
                return 0;
            case server_stopped:
                SDL_SetError("asked to end while waiting for the sound server at %s", server_address());
                return 0;
            default:
                break;
            }
        }
        // The caller's SDL_Init may have started video only, or nothing.
        const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!started || !open_output(mixrate)) {
            // Quitting the subsystem sets an error of its own; the caller
            // is told why the device did not open.
            std::string why = SDL_GetError();
            // SDL names the last output it tried, ALSA as a rule; the
            // server the user may have meant is named too.
            if (server == server_absent && may_reach_a_server())
                why += std::string("; no sound server at ") + server_address() + " (" + server_absence() + ")";
            if (started)
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
            server_disconnect();
            SDL_SetError("%s", why.c_str());
            return 0;
        }
        output_open = true;
        asked_rate = mixrate;
        if (server_watched)
            start_finding_servers();
        if (!exit_hook_set)
            exit_hook_set = std::atexit(close_at_exit) == 0;
        // Running from the start and rendering silence when nothing plays,
        // so a later start or stop never waits for the device to wake up.
        SDL_PauseAudio(0);
        return 1;
    } catch (...) {
        SDL_SetError("the sound layer ran out of memory");
        return 0;
    }
}

sound_module *FMUSIC_LoadSong(const char *name)
{
    try {
        if (!output_open || !name)
            return nullptr;
        std::vector<unsigned char> bytes;
        openmpt_module *mod = read_module_file(name, bytes) ? open_module_data(bytes) : nullptr;
        if (!mod)
            return nullptr;
        sound_module *m = new (std::nothrow) sound_module();
        if (!m) {
            openmpt_module_destroy(mod);
            return nullptr;
        }
        m->mod = mod;
        m->bytes.swap(bytes);
        lock_output();
        m->next = modules;
        modules = m;
        unlock_output();
        return m;
    } catch (...) {
        return nullptr;
    }
}

signed char FMUSIC_PlaySong(sound_module *m)
{
    try {
        if (!output_open || !known(m))
            return 0;
        lock_output();
        openmpt_module_set_position_seconds(m->mod, 0.0);
        m->playing = true;
        m->fade_left = 0;
        m->rendered = 0;
        m->heard_told = 0;
        m->heard_base_ms = 0;
        m->tail_left = 0;
        begin_heard_write();
        m->taken_before.store(0, std::memory_order_relaxed);
        m->start_frame.store(device_written.load(std::memory_order_relaxed), std::memory_order_relaxed);
        end_heard_write();
        {
            // Started again while the server is away: from 0, on the wall clock.
            std::lock_guard<std::mutex> lost(lost_lock);
            m->lost_from_ms = 0;
            m->lost_since = m->lost_since >= 0 ? steady_now() : -1;
        }
        unlock_output();
        return 1;
    } catch (...) {
        return 0;
    }
}

signed char FMUSIC_StopSong(sound_module *m)
{
    try {
        if (!output_open || !known(m))
            return 0;
        // The callback finishes the fade and then drops the module; waiting
        // for it is FSOUND_Close's job, so a stop costs the caller nothing.
        lock_output();
        fade_out(m);
        unlock_output();
        return 1;
    } catch (...) {
        return 0;
    }
}

void FSOUND_Close(void)
{
    try {
        if (!output_open)
            return;
        // If SDL_Quit came first, SDL has closed the device already and no
        // callback will come to finish a fade.
        stop_finding_servers();
        if (SDL_WasInit(SDL_INIT_AUDIO)) {
            lock_output();
            for (sound_module *m = modules; m; m = m->next)
                fade_out(m);
            unlock_output();
            wait_until_quiet();
            if (server_watched && !playing_silent)
                server_end_stream();
            // After this the callback is gone, so the modules are ours alone.
            SDL_CloseAudio();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        server_disconnect();
        server_watched = false;
        while (modules) {
            sound_module *m = modules;
            modules = m->next;
            openmpt_module_destroy(m->mod);
            if (m->spare)
                openmpt_module_destroy(m->spare);
            delete m;
        }
        output_open = false;
        playing_silent = false;
        first_held = -1;
    } catch (...) {
    }
}

double sound_heard_ms(sound_module *m)
{
    try {
        if (!output_open || !known(m))
            return -1;
        // The rate and the buffer are fixed while the output is open.
        const int rate = out_rate, buffer = buffer_frames;
        unsigned long long taken, start;
        heard_line line;
        line.rate = rate;
        line.buffer = buffer;
        for (;;) {
            const unsigned before = heard_seq.load(std::memory_order_acquire);
            taken = m->taken_before.load(std::memory_order_acquire);
            start = m->start_frame.load(std::memory_order_acquire);
            line.line = heard_line_at.load(std::memory_order_acquire);
            line.until = heard_until.load(std::memory_order_acquire);
            line.lag = heard_lag.load(std::memory_order_acquire);
            line.given = heard_given.load(std::memory_order_acquire);
            if (before % 2 == 0 && heard_seq.load(std::memory_order_acquire) == before)
                break;
            std::this_thread::yield();
        }
        const auto now = std::chrono::steady_clock::now();
        if (playing_silent.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lost(lost_lock);
            const double at = std::chrono::duration<double>(now.time_since_epoch()).count();
            if (m->lost_since < 0) {
                m->lost_from_ms = m->heard_told;
                m->lost_since = at;
            }
            m->heard_told = std::max(m->heard_told, lost_clock_ms(m, at));
            return m->heard_base_ms + m->heard_told;
        }
        double frames;
        const server_reading r = server_watched ? server_latest() : server_reading{};
        if (r.kind != server_reading::none && first_held.load(std::memory_order_relaxed) < 0)
            first_held.store(server_queue_of(r), std::memory_order_relaxed);
        if (r.kind == server_reading::lag && !r.lost) {
            // The server said where the listener was; from there the
            // listener moves on at the rate, never past what was written.
            const double at_now = std::chrono::duration<double>(now.time_since_epoch()).count();
            const double written = double(device_written.load(std::memory_order_acquire));
            frames = heard_from_reading(r.heard, at_now - r.at, rate, written) - double(start);
            frames = std::max(0.0, std::min(frames, double(taken) + buffer));
        } else {
            // PipeWire's target is the store it keeps filled ahead of its
            // graph, the buffers it asks for at one wake-up included: it
            // asks once it has handed its graph that much.
            const int queued = server_queue_of(r) - (r.kind == server_reading::target ? buffer : 0);
            // Another stream's short latency makes the graph's cycle short,
            // and the listener that much nearer what the server took,
            // though the requests still come a buffer at a time.
            if (r.others_latency > 0)
                line.lag = std::min(line.lag, r.others_latency * rate);
            const double at_now = std::chrono::duration<double>(now.time_since_epoch()).count();
            // Never past what the module has given the device, its latest
            // buffer included.
            frames = heard_music_frames(line, at_now, queued, double(start), double(taken) + buffer);
        }
        const double ms = frames * 1000.0 / rate;
        m->heard_told = std::max(m->heard_told, ms);
        return m->heard_base_ms + m->heard_told;
    } catch (...) {
        return -1;
    }
}

signed char sound_pause(int paused)
{
    if (!output_open)
        return 0;
    // Under the caller's lock, so that a device opened again for a server
    // that came back keeps the viewer's pause.
    lock_output();
    viewer_paused = paused != 0;
    SDL_PauseAudio(paused ? 1 : 0);
    unlock_output();
    return 1;
}

signed char sound_set_volume(float gain)
{
    if (!output_open || !(gain >= 0.0f && gain <= 1.0f))
        return 0;
    lock_output();
    out_gain = gain;
    unlock_output();
    return 1;
}

signed char sound_seek_ms(sound_module *m, double ms)
{
    try {
        if (!output_open || !known(m) || !(ms >= 0 && ms < 1e9))
            return 0;
        if (!m->spare && !(m->spare = open_module_data(m->bytes)))
            return 0;
        // libopenmpt's own seek lands on a row, and its mixer starts afresh
        // there: the samples differ from a whole run's by far more than the
        // last bit. Rendered forward from the start instead, in the pieces
        // the callback reads, the spare module reaches the very state a
        // whole run has at that frame (the whole show's music: about 80 ms).
        openmpt_module_set_position_seconds(m->spare, 0.0);
        const unsigned long long target = (unsigned long long)(ms * out_rate / 1000.0 + 0.5);
        float scratch[render_chunk_frames * 2];
        for (unsigned long long at = 0; at < target;) {
            const size_t n = size_t(std::min<unsigned long long>(render_chunk_frames, target - at));
            const size_t got = render_module(m->spare, out_rate, n, scratch);
            if (got == 0)
                break;
            at += got;
        }
        std::vector<float> tail(2 * size_t(fade_frames));
        lock_output();
        // The music before the seek fades out over 10 ms rather than stop
        // with a click; the music from the sought point follows it whole.
        int tail_frames = 0;
        if (m->playing && m->fade_left == 0) {
            tail_frames = int(render_module(m->mod, out_rate, size_t(fade_frames), tail.data()));
            for (int i = 0; i < tail_frames; ++i) {
                const float g = fade_gain(fade_frames - i, fade_frames);
                tail[2 * size_t(i)] *= g;
                tail[2 * size_t(i) + 1] *= g;
            }
        }
        m->tail.swap(tail);
        m->tail_at = 0;
        m->tail_left = tail_frames;
        std::swap(m->mod, m->spare);
        m->playing = true;
        m->fade_left = 0;
        m->rendered = 0;
        m->heard_told = 0;
        m->heard_base_ms = double(target) * 1000.0 / out_rate - tail_frames * 1000.0 / out_rate;
        begin_heard_write();
        m->taken_before.store(0, std::memory_order_relaxed);
        m->start_frame.store(device_written.load(std::memory_order_relaxed), std::memory_order_relaxed);
        end_heard_write();
        unlock_output();
        return 1;
    } catch (...) {
        return 0;
    }
}
