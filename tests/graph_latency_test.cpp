// The shortest latency the server's other streams ask of the graph, from a
// listing of streams made up here as pipewire-pulse lists them: players and
// recorders, running and corked, this process's own among them.
#include "graph_latency.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

const listed_stream::kind_t play = listed_stream::playback;
const listed_stream::kind_t record = listed_stream::capture;
const char *const own_pid = "4242";

listed_stream stream(listed_stream::kind_t kind, long index, const char *process, bool corked, const char *latency)
{
    listed_stream s;
    s.kind = kind;
    s.index = index;
    s.process = process;
    s.corked = corked;
    s.latency = latency;
    return s;
}

// This process's stream as the server lists it: number 7, 1024 frames.
listed_stream own() { return stream(play, 7, own_pid, false, "1024/44100"); }

struct listing_case {
    const char *name;
    std::vector<listed_stream> streams;
    long own_index; // -1: not known yet
    double seconds;
};

void PrintTo(const listing_case &c, std::ostream *os) { *os << c.name; }

class ServerLinkOthersLatency : public ::testing::TestWithParam<listing_case> {};

TEST_P(ServerLinkOthersLatency, IsTheShortestRunningStreamNotOurOwn)
{
    const listing_case &c = GetParam();
    EXPECT_DOUBLE_EQ(others_latency(c.streams, own_pid, c.own_index), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, ServerLinkOthersLatency,
    ::testing::Values(
        listing_case{"nothing_listed", {}, -1, 0},
        listing_case{"only_our_own_stream", {own()}, 7, 0},
        listing_case{"only_our_own_stream_before_its_number_is_known", {own()}, -1, 0},
        listing_case{"a_256_frame_player", {own(), stream(play, 9, "77", false, "256/48000")}, 7, 256.0 / 48000},
        // A recorder moves the graph as a player does, whichever the list
        // says first.
        listing_case{"a_256_frame_recorder", {stream(record, 3, "78", false, "256/48000"), own()}, 7, 256.0 / 48000},
        // The recorder's number is among recorders': one equal to our
        // stream's is still another stream.
        listing_case{"a_recorder_numbered_as_our_stream", {own(), stream(record, 7, "78", false, "256/48000")}, 7,
                     256.0 / 48000},
        listing_case{"the_shortest_of_several",
                     {stream(play, 9, "77", false, "2048/48000"), stream(record, 3, "78", false, "128/96000"),
                      stream(play, 11, "79", false, "512/48000"), own()},
                     7, 128.0 / 96000},
        // Paused streams are out of the graph's schedule.
        listing_case{"a_corked_player", {own(), stream(play, 9, "77", true, "256/48000")}, 7, 0},
        listing_case{"a_corked_recorder_beside_a_running_one",
                     {stream(record, 3, "78", true, "64/48000"), stream(record, 4, "78", false, "512/48000")}, 7,
                     512.0 / 48000},
        // Ours is left out even where it asks the shortest.
        listing_case{"our_own_shorter_than_the_others",
                     {stream(play, 7, own_pid, false, "128/48000"), stream(play, 9, "77", false, "1024/48000")}, 7,
                     1024.0 / 48000},
        // Once its number is known, ours is that one: another stream of
        // this process (one SDL is closing) is another stream.
        listing_case{"our_process_s_other_stream_once_ours_is_known",
                     {stream(play, 5, own_pid, false, "256/48000"), own()}, 7, 256.0 / 48000},
        listing_case{"our_process_s_streams_before_ours_is_known",
                     {stream(play, 5, own_pid, false, "256/48000"), own()}, -1, 0},
        // Until then a recorder of this process is a recorder all the same.
        listing_case{"our_process_s_recorder", {stream(record, 2, own_pid, false, "256/48000")}, -1, 256.0 / 48000},
        // A stream whose process is not said is another's.
        listing_case{"a_stream_of_no_process_before_ours_is_known", {stream(play, 9, "", false, "256/48000")}, -1,
                     256.0 / 48000},
        listing_case{"latencies_not_said_or_not_frames_over_rate",
                     {stream(play, 9, "77", false, ""), stream(play, 10, "77", false, "256"),
                      stream(play, 11, "77", false, "0/48000"), stream(play, 12, "77", false, "256/0"),
                      stream(play, 13, "77", false, "-256/48000"), stream(play, 14, "77", false, "256/-48000"),
                      stream(play, 15, "77", false, "abc/48000"), stream(play, 16, "77", false, "256/48000x"),
                      stream(play, 17, "77", false, " 256/48000"), stream(play, 18, "77", false, "2.5/48000"),
                      stream(play, 19, "77", false, "/48000"), stream(play, 20, "77", false, "256/"),
                      stream(play, 21, "77", false, "99999999999999999999999/48000"), own()},
                     7, 0},
        // An odd one among them is passed over, not taken for the shortest.
        listing_case{"an_odd_latency_beside_a_good_one",
                     {stream(play, 10, "77", false, "1/0"), stream(record, 3, "78", false, "2048/48000")}, 7,
                     2048.0 / 48000}),
    [](const ::testing::TestParamInfo<listing_case> &info) { return std::string(info.param.name); });

TEST(ServerLinkLatencyNamed, ReadsFramesOverRate)
{
    EXPECT_DOUBLE_EQ(latency_seconds("256/48000"), 256.0 / 48000);
    EXPECT_DOUBLE_EQ(latency_seconds("1/25"), 0.04);
    EXPECT_DOUBLE_EQ(latency_seconds("1024/44100"), 1024.0 / 44100);
}

}
