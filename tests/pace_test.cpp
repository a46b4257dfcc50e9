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
    // The viewer: a command for the pacer when it asks, by what the world
    // shows; the pauses and seeks it called for; the device held or not.
    std::function<pace_command(world &)> viewer = [](world &) { return pace_command{pace_nothing, 0}; };
    std::vector<bool> pauses;
    std::vector<int> seeks;
    bool paused = false;
    double paused_ms = 0;  // waited while the device was held
    double device_hold_ms = 300;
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
// Time passing while the program composes or shows: the music moves on
// with it, but a held device takes nothing more; what it had taken (a
// sound server's 300 ms) is still heard, then the music stands.
void spend(double ms)
{
    if (!w->paused) {
        w->clock += ms;
        return;
    }
    w->clock += std::min(ms, std::max(0.0, w->device_hold_ms - w->paused_ms));
    w->paused_ms += ms;
}
bool next_screen()
{
    if (w->composed >= screen_count)
        return false;
    w->composed++;
    spend(w->compose_ms);
    return true;
}
void show_screen()
{
    w->shown.push_back({w->pass, w->composed - 1, w->clock});
    spend(w->show_ms);
}
bool end_requested() { return w->end_request(*w); }
void wait_ms(double ms)
{
    w->waits.push_back(ms);
    if (w->paused) {
        spend(ms);
        return;
    }
    w->clock += w->on_wait(w->clock, ms);
}
void restart()
{
    w->pass++;
    w->composed = 0;
    w->clock = 0;
}
const pace_hooks hooks = {heard_ms, next_screen, show_screen, end_requested, wait_ms, restart};

pace_command command() { return w->viewer(*w); }
void pause(bool paused)
{
    w->pauses.push_back(paused);
    w->paused = paused;
    if (paused)
        w->paused_ms = 0;
}
// The music and the screens go to screen n at once: the next composed is n + 1.
bool seek(int n)
{
    w->seeks.push_back(n);
    w->composed = n + 1;
    w->clock = n * 33.0;
    return true;
}
const pace_hooks controlled = {heard_ms, next_screen, show_screen, nullptr, wait_ms, restart, command, pause, seek};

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

// The newest screen on the display, -1 before the first.
int newest_shown(const world &x) { return x.shown.empty() ? -1 : x.shown.back().screen; }

// A pause holds the device: the screens go on while the music it had
// taken is heard, then hold with the music; the resume goes on with the
// next screen, none skipped, each shown in its own 33 ms.
TEST(PaceControls, PauseHoldsAndResumeGoesOnWithTheNextScreen)
{
    world x;
    w = &x;
    x.compose_ms = 3, x.show_ms = 3;
    int held = -1;                // the screen on the display when the music stood
    double stood_at = 0;          // and where the music stood
    size_t shown_when_held = 0;
    x.viewer = [&](world &y) {
        if (!y.paused && y.pauses.empty() && newest_shown(y) == 300)
            return pace_command{pace_pause, 0};
        if (y.paused && y.paused_ms >= y.device_hold_ms && held < 0) {
            held = newest_shown(y);
            stood_at = y.clock;
            shown_when_held = y.shown.size();
        }
        if (y.paused && y.paused_ms >= 5000)
            return pace_command{pace_pause, 0};
        return pace_command{pace_nothing, 0};
    };
    EXPECT_EQ(run_paced(controlled, false), pace_show_ended);
    ASSERT_EQ(x.pauses, (std::vector<bool>{true, false}));
    EXPECT_GT(held, 300) << "the picture went on with the music the device had taken";
    EXPECT_EQ(held, int(stood_at / 33)) << "the picture stood with the music";
    ASSERT_GT(x.shown.size(), shown_when_held);
    EXPECT_EQ(x.shown[shown_when_held].screen, held + 1) << "resumed with the next screen";
    EXPECT_EQ(skipped(x, 0), 0);
    for (const auto &s : x.shown)
        ASSERT_LT(s.at_ms, 33.0 * (s.screen + 1)) << "screen " << s.screen;
    for (double ms : x.waits)
        ASSERT_LE(ms, pace_longest_wait_ms);
}

TEST(PaceControls, EndWhilePausedEndsAtOnce)
{
    world x;
    w = &x;
    x.viewer = [](world &y) {
        if (!y.paused && y.pauses.empty() && newest_shown(y) == 100)
            return pace_command{pace_pause, 0};
        return pace_command{y.paused_ms >= 1000 ? pace_stop : pace_nothing, 0};
    };
    EXPECT_EQ(run_paced(controlled, true), pace_end_requested);
    EXPECT_EQ(newest_shown(x), int(x.clock / 33));
    EXPECT_LE(x.paused_ms, 1000 + pace_longest_wait_ms);
}

// Paused in the last 300 ms, the music the device had taken reaches the end
// and the loop starts again, still paused: the next pause command resumes.
TEST(PaceControls, PauseOutlastsThePass)
{
    world x;
    w = &x;
    x.viewer = [](world &y) {
        if (y.pauses.empty() && newest_shown(y) == screen_count - 3)
            return pace_command{pace_pause, 0};
        if (y.pauses.size() == 1 && y.pass == 1 && y.paused_ms >= 3000)
            return pace_command{pace_pause, 0};
        return pace_command{!y.shown.empty() && y.shown.back().pass == 1 && newest_shown(y) >= 10 ? pace_stop : pace_nothing, 0};
    };
    EXPECT_EQ(run_paced(controlled, true), pace_end_requested);
    EXPECT_EQ(x.pauses, (std::vector<bool>{true, false}));
    EXPECT_EQ(x.shown.back().pass, 1);
    EXPECT_GE(newest_shown(x), 10) << "the second pass never went on";
}

// A seek from the screen on the display lands on the screen of that time,
// within the show, shows it at once, and the screens after it follow one by
// one; paused, it shows the sought screen and stays paused.
TEST(PaceControls, SeekLandsOnTheScreenOfTheNewTime)
{
    const struct {
        const char *name;
        int from;  // the screen on the display
        pace_command command;
        bool while_paused;
        int lands;
    } cases[] = {
        {"5 s forward", 300, {pace_seek_by, 5000}, false, (300 * 33 + 5000) / 33},
        {"5 s back", 1000, {pace_seek_by, -5000}, false, (1000 * 33 - 5000) / 33},
        {"back past the start", 100, {pace_seek_by, -10000}, false, 0},
        {"forward past the end", 3300, {pace_seek_by, 10000}, false, screen_count - 1},
        {"to the start", 2000, {pace_seek_to, 0}, false, 0},
        {"forward while paused", 300, {pace_seek_by, 10000}, true, (300 * 33 + 10000) / 33},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        world x;
        w = &x;
        x.compose_ms = 3, x.show_ms = 3;
        size_t shown_before = 0;
        x.viewer = [&](world &y) {
            if (y.seeks.empty() && newest_shown(y) == c.from) {
                if (c.while_paused && !y.paused)
                    return pace_command{pace_pause, 0};
                shown_before = y.shown.size();
                return c.command;
            }
            if (y.paused && y.paused_ms >= 1000)
                return pace_command{pace_pause, 0};
            return pace_command{pace_nothing, 0};
        };
        EXPECT_EQ(run_paced(controlled, false), pace_show_ended);
        ASSERT_EQ(x.seeks, std::vector<int>{c.lands});
        ASSERT_GT(x.shown.size(), shown_before);
        EXPECT_EQ(x.shown[shown_before].screen, c.lands);
        if (c.while_paused) {
            EXPECT_GE(x.paused_ms, 1000) << "the seek ended the pause";
            EXPECT_EQ(x.pauses, (std::vector<bool>{true, false}));
        }
        // From the seek on, the screens follow one by one to the end.
        int last = c.lands;
        for (size_t i = shown_before + 1; i < x.shown.size(); i++) {
            ASSERT_EQ(x.shown[i].screen, ++last);
            ASSERT_GE(x.shown[i].at_ms, 33.0 * last) << "shown before its time";
        }
        EXPECT_EQ(last, screen_count - 1);
    }
}

}  // namespace
