/* The sound layer's own connection to a PulseAudio server (or PipeWire's
 * pipewire-pulse), beside the playback stream that SDL opens and keeps to
 * itself: it finds out whether a server answers at all before SDL is let
 * near it, and then reads, while the music plays, how far behind what the
 * stream has been given the listener is.
 *
 *     server_answer a = server_connect(3.0, quit_requested);
 *     if (a == server_silent) ...           // say server_address() did not answer
 *     ...open SDL's output...
 *     server_watch(44100, &frames_written); // the stream's frames, counted by the caller
 *     server_reading r = server_latest();   // 10 times a second, kept here
 *     server_end_stream();                  // before SDL closes its output
 *     server_disconnect();
 *
 * A PulseAudio server says, for a stream, how much of it waits in the
 * stream's buffer and in the sink's: what it holds ahead of the listener at
 * that moment. It holds far more for the first second or so than later (its
 * sink takes a large first helping), so it is read again and again, never
 * once. PipeWire's pipewire-pulse says neither, but names the target buffer
 * it granted the stream and keeps filled.
 *
 * One thread of libpulse's own runs the connection; everything here is
 * called from one of the layer's threads at a time (server_latest and
 * server_gone_away from any). Never throws.
 */
#ifndef QUELLBROOK_SERVER_LINK_H
#define QUELLBROOK_SERVER_LINK_H

#include <atomic>

enum server_answer {
    server_ready,   // connected; the link stays open for server_watch
    server_absent,  // nothing there, or it refused: SDL may try its other outputs
    server_silent,  // it took the connection but did not answer in time
    server_stopped, // the caller's stop() said to give up waiting
};

// Connects to the server libpulse finds (PULSE_SERVER, the session's
// socket), waiting at most wait_s seconds and asking stop(), if given,
// every 20 ms whether to give up. Starts no server.
server_answer server_connect(double wait_s, bool (*stop)());

// The server as the user would name it: PULSE_SERVER, or the session's
// socket; valid until the next call.
const char *server_address();

// Why the last server_connect found no server, in libpulse's words.
const char *server_absence();

// Reads this process's playback stream from now on, every 100 ms. written
// is the count of frames handed to the stream so far, which the reading
// pairs with what the server says.
void server_watch(int rate, const std::atomic<unsigned long long> *written);

struct server_reading {
    enum { none, target, lag } kind = none;
    // target: the frames the server keeps queued for the stream.
    long queued = 0;
    // lag: at steady-clock second at, the listener had heard heard of the
    // written frames (written less what the server held).
    double at = 0;
    double heard = 0;
    bool lost = false;  // the server went away while watched
    // The shortest latency that another running stream, a player's or a
    // recorder's, asked of the server, seconds; 0 when none did
    // (graph_latency.h). PipeWire runs its graph at the shortest of its
    // streams' latencies.
    double others_latency = 0;
};

// Asks the server to end the playback stream being watched, dropping what
// it still holds, and waits up to 0.1 s for its answer. SDL's audio thread
// waits for the server to want more before it lets a close go on, which a
// server holding a second of music does not for a long while: ended by
// the server, the stream lets it go at once.
void server_end_stream();

// Whether the server went away while watched (latest().lost), without a
// lock: for the audio callback. A later server_connect clears it.
bool server_gone_away();

// The latest reading; kind none until the first arrives.
server_reading server_latest();

void server_disconnect();

#endif
