// The pacing of screens by the music, driven by a clock the test moves
// itself: the music advances while the program waits, composes or shows, by
// whatever each case says, and the screens shown are checked against the
// moments they were due.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "pace.h"
#include "screens.h"

namespace {

struct shown_screen {
    int pass, screen;
    double at_ms;  // the music's position when it went to the display
};

// The fake world: one music clock, the screens composed and shown.
struct world {
    double clock = 0;
    int pass = 0;
    int composed = 0;
    std::vector<shown_screen> shown;
    std::vector<double> waits;
    long heard_reads = 0;
    // How the music moves: while waiting ms, while composing, while showing.
    std::function<double(double now, double ms)> on_wait = [](double, double ms) { return ms; };
    double compose_ms = 3, show_ms = 14;
    std::function<bool(const world &)> end_request = [](const world &) { return false; };
    bool jumped = false;
    // Reads of the clock since it last moved: a pacer that reads on and on
    // without waiting would never end, so the clock then ends the pass.
    long reads_standing = 0;
    double last_read = -1;
    bool spun = false;
};
world *w;

double heard_ms()
{
    w->heard_reads++;
    w->reads_standing = w->clock == w->last_read ? w->reads_standing + 1 : 0;
    w->last_read = w->clock;
    if (w->reads_standing > 1000) {
        w->spun = true;
        return 1e9;
    }
    return w->clock;
}
bool next_screen()
{
    if (w->composed >= screen_count)
        return false;
    w->composed++;
    w->clock += w->compose_ms;
    return true;
}
void show_screen()
{
    w->shown.push_back({w->pass, w->composed - 1, w->clock});
    w->clock += w->show_ms;
}
bool end_requested() { return w->end_request(*w); }
void wait_ms(double ms)
{
    w->waits.push_back(ms);
    w->clock += w->on_wait(w->clock, ms);
}
void restart()
{
    w->pass++;
    w->composed = 0;
    w->clock = 0;
}
const pace_hooks hooks = {heard_ms, next_screen, show_screen, end_requested, wait_ms, restart};

int skipped(const world &x, int pass)
{
    int last = -1, gaps = 0;
    for (const auto &s : x.shown)
        if (s.pass == pass) {
            gaps += s.screen - last - 1;
            last = s.screen;
        }
    return gaps + (screen_count - 1 - last);
}

// In each pass the screens go up one by one or skip ahead, never back.
void expect_in_order(const world &x)
{
    for (size_t i = 1; i < x.shown.size(); i++) {
        if (x.shown[i].pass == x.shown[i - 1].pass) {
            ASSERT_GT(x.shown[i].screen, x.shown[i - 1].screen) << "at " << i;
        }
    }
}

struct pace_case {
    const char *name;
    std::function<double(double now, double ms)> on_wait;
    double compose_ms, show_ms;
    int least_skipped, most_skipped;  // in the first pass
    bool keeps_up;     // composing alone keeps up: every screen composed, each shown in its own 33 ms
};

class Pace : public ::testing::TestWithParam<pace_case> {};

TEST_P(Pace, EveryScreenComposedShownInOrderWhenDue)
{
    const pace_case &c = GetParam();
    world x;
    w = &x;
    x.on_wait = c.on_wait;
    x.compose_ms = c.compose_ms;
    x.show_ms = c.show_ms;
    EXPECT_EQ(run_paced(hooks, false), pace_show_ended);
    EXPECT_FALSE(x.spun) << "the clock was read on and on without a wait";
    if (c.keeps_up) {
        EXPECT_EQ(x.composed, screen_count) << "every screen is composed";
    }
    ASSERT_FALSE(x.shown.empty());
    expect_in_order(x);
    EXPECT_GE(skipped(x, 0), c.least_skipped);
    EXPECT_LE(skipped(x, 0), c.most_skipped);
    // Nothing is shown before its time; the last screen is shown.
    for (const auto &s : x.shown)
        ASSERT_GE(s.at_ms, 33.0 * s.screen - c.compose_ms) << "screen " << s.screen;
    if (c.keeps_up) {
        for (const auto &s : x.shown)
            ASSERT_LT(s.at_ms, 33.0 * (s.screen + 1)) << "screen " << s.screen;
    }
    // The pass ends at the end of the last screen's 33 ms, not before.
    EXPECT_GE(x.clock, 110022.0);
    EXPECT_LE(x.clock, 110022.0 + c.compose_ms + c.show_ms + pace_longest_wait_ms);
    // Waits, never spinning, never longer than an end request may wait.
    for (double ms : x.waits) {
        ASSERT_GE(ms, pace_shortest_wait_ms);
        ASSERT_LE(ms, pace_longest_wait_ms);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, Pace,
    ::testing::Values(
        // The music runs at normal speed and the machine keeps up.
        pace_case{"Steady", [](double, double ms) { return ms; }, 3, 14, 0, 0, true},
        // At 20 s the music jumps 1 s ahead: about 30 screens are composed
        // without being shown.
        pace_case{"JumpsAhead", [](double now, double ms) { return now >= 20000 && !w->jumped ? (w->jumped = true, ms + 1000) : ms; }, 3, 14, 30, 40, true},
        // Composing and showing together take longer than a screen's 33 ms:
        // some screens are composed only.
        pace_case{"SlowerThanTheScreens", [](double, double ms) { return ms; }, 10, 30, 1, 3334 / 2, true},
        // Composing alone is slower than the music: still something shown.
        pace_case{"SlowerThanComposing", [](double, double ms) { return ms; }, 40, 14, 1, 3334, false}),
    [](const ::testing::TestParamInfo<pace_case> &i) { return std::string(i.param.name); });

TEST(PaceLumps, NoScreenSkippedWhenTheClockComesInLumps)
{
    // A device that takes sound in 1024-frame buffers at 44.1 kHz: the
    // music's position moves in steps of 23.2 ms.
    world x;
    w = &x;
    double device = 0;  // the wall clock inside the device
    x.compose_ms = 0;
    x.show_ms = 0;
    x.on_wait = [&](double now, double ms) {
        device += ms;
        const double heard = int(device / 23.22) * 23.22;
        return heard > now ? heard - now : 0.0;
    };
    EXPECT_EQ(run_paced(hooks, false), pace_show_ended);
    expect_in_order(x);
    EXPECT_EQ(skipped(x, 0), 0);
    for (const auto &s : x.shown)
        ASSERT_LT(s.at_ms, 33.0 * (s.screen + 1)) << "screen " << s.screen;
}

TEST(PaceStall, WaitsWhileTheMusicStandsStill)
{
    world x;
    w = &x;
    long stalled_waits = 0;
    x.on_wait = [&](double now, double ms) {
        if (now >= 40000 && stalled_waits < 500) {
            stalled_waits++;
            return 0.0;
        }
        return ms;
    };
    EXPECT_EQ(run_paced(hooks, false), pace_show_ended);
    EXPECT_EQ(stalled_waits, 500);
    EXPECT_FALSE(x.spun);
    EXPECT_EQ(skipped(x, 0), 0);
    // While the music stands, nothing new is composed or shown: the screen
    // due at 40 s stays.
    const int due = 40000 / 33;
    int shown_due = 0;
    for (const auto &s : x.shown)
        shown_due += s.screen == due;
    EXPECT_EQ(shown_due, 1);
}

// A sound server holds the music's start a while before its listener hears
// anything: the first screen waits for the music, and where the device
// never starts, it is shown all the same after the longest hold.
TEST(PaceStart, FirstScreenWaitsForTheMusicToBeHeard)
{
    const struct {
        const char *name;
        double silent_ms;  // of waiting before the music is heard
    } cases[] = {{"heard after 0.8 s", 800}, {"never heard", 1e9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        world x;
        w = &x;
        double waited = 0;
        x.compose_ms = x.show_ms = 0;
        x.on_wait = [&](double now, double ms) {
            waited += ms;
            return std::max(0.0, waited - c.silent_ms) - now;
        };
        x.end_request = [](const world &y) { return !y.shown.empty(); };
        run_paced(hooks, false);
        ASSERT_EQ(x.shown.size(), 1u);
        EXPECT_EQ(x.shown[0].screen, 0);
        if (c.silent_ms < 1e9) {
            EXPECT_GT(x.shown[0].at_ms, 0);
            EXPECT_LT(waited, c.silent_ms + pace_longest_wait_ms + 1);
        } else {
            EXPECT_NEAR(waited, pace_first_screen_hold_ms, pace_longest_wait_ms + 1);
        }
    }
}

TEST(PaceEnd, KeyEndsAtOnce)
{
    world x;
    w = &x;
    x.end_request = [](const world &y) { return y.composed >= 100; };
    EXPECT_EQ(run_paced(hooks, true), pace_end_requested);
    EXPECT_EQ(x.composed, 100);
    EXPECT_EQ(x.pass, 0);
    EXPECT_LT(x.clock, 100 * 33.0 + 33);
}

TEST(PaceLoop, StartsAgainFromTheFirstScreen)
{
    world x;
    w = &x;
    x.end_request = [](const world &y) { return y.pass == 2 && y.composed >= 50; };
    EXPECT_EQ(run_paced(hooks, true), pace_end_requested);
    EXPECT_EQ(x.pass, 2);
    expect_in_order(x);
    for (int pass = 0; pass < 2; pass++)
        EXPECT_EQ(skipped(x, pass), 0) << "pass " << pass;
    // Screen 3333 of one pass is followed by screen 0 of the next.
    for (size_t i = 1; i < x.shown.size(); i++) {
        if (x.shown[i].pass != x.shown[i - 1].pass) {
            EXPECT_EQ(x.shown[i - 1].screen, screen_count - 1);
            EXPECT_EQ(x.shown[i].screen, 0);
        }
    }
}

}  // namespace
