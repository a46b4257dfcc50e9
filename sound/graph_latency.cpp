// The shortest latency another stream asks of the graph, from one listing
// of the server's streams.
#include "graph_latency.h"

#include <cerrno>
#include <cstdlib>

namespace {

// A positive whole number taking the text from s up to stop, or 0.
unsigned long whole(const char *s, const char *stop)
{
    if (s == stop || *s < '0' || *s > '9')
        return 0;
    char *end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(s, &end, 10);
    return end == stop && errno == 0 ? n : 0;
}

bool own_stream(const listed_stream &s, const std::string &own_process, long own_index)
{
    if (s.kind != listed_stream::playback)
        return false;
    return own_index < 0 ? !own_process.empty() && s.process == own_process : s.index == own_index;
}

}

double latency_seconds(const std::string &named)
{
    const size_t slash = named.find('/');
    if (slash == std::string::npos)
        return 0;
    const char *text = named.c_str();
    const unsigned long frames = whole(text, text + slash);
    const unsigned long rate = whole(text + slash + 1, text + named.size());
    return frames > 0 && rate > 0 ? double(frames) / double(rate) : 0;
}

double others_latency(const std::vector<listed_stream> &streams, const std::string &own_process, long own_index)
{
    double shortest = 0;
    for (const listed_stream &s : streams) {
        if (s.corked || own_stream(s, own_process, own_index))
            continue;
        const double latency = latency_seconds(s.latency);
        if (latency > 0 && (shortest == 0 || latency < shortest))
            shortest = latency;
    }
    return shortest;
}
