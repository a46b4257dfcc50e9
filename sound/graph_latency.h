/* Which of a sound server's streams set the pace of the graph the music
 * plays in, and how short a cycle they ask: for server_link.cpp, kept apart
 * so that any list of streams can be tried without a server.
 *
 *     std::vector<listed_stream> streams;         // one listing's, every kind
 *     streams.push_back({listed_stream::playback, 42, "1234", false, "256/48000"});
 *     double s = others_latency(streams, "999", 7); // 256/48000 s; 0: none asks
 *
 * A PipeWire graph runs its cycle at the shortest latency any of its
 * running nodes asks for (node.latency, "frames/rate"), a recorder's as
 * much as a player's: a capture stream holding 256 frames makes every
 * stream's cycle 256 frames. A corked stream is paused, out of the graph's
 * schedule, and asks nothing. This process's own playback stream is the one
 * whose pace is being found, so it is left out: by the server's number for
 * it once known, before that by this process's id. PulseAudio names no
 * node.latency, and none is found there (it says the stream's own lag,
 * which needs no such guess).
 */
#ifndef QUELLBROOK_GRAPH_LATENCY_H
#define QUELLBROOK_GRAPH_LATENCY_H

#include <string>
#include <vector>

struct listed_stream {
    enum kind_t { playback, capture } kind = playback;
    long index = -1;         // the server's number for it, among its kind
    std::string process;     // application.process.id; "" when not said
    bool corked = false;
    std::string latency;     // node.latency as said; "" when not said
};

// node.latency's "frames/rate" in seconds; 0 when it is not two positive
// whole numbers so written.
double latency_seconds(const std::string &named);

// The shortest latency, seconds, that a running stream other than this
// process's own playback stream asks; 0 when none asks one. own_index is
// the server's number for that stream, or -1 while it is not known, when
// every playback stream of process own_process is taken for it.
double others_latency(const std::vector<listed_stream> &streams, const std::string &own_process, long own_index);

#endif
