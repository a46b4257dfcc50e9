// The frame loop's event rules, on the real loop with injected events.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "globals.h"
#include "pixel.h"

namespace {

class Loop : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_video();
        install_plain_images();
        if (!screen)
            screen = SDL_SetVideoMode(640, 480, 32, SDL_FULLSCREEN | SDL_ANYFORMAT);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        // Whatever the video driver queued on its own is not part of a case.
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        ticks = 0;
    }
};

SDL_Event event_of(Uint8 type)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    if (type == SDL_KEYDOWN || type == SDL_KEYUP) {
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = SDLK_SPACE;
    } else if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) {
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    } else if (type == SDL_ACTIVEEVENT) {
        e.active.gain = 1;
        e.active.state = SDL_APPACTIVE;
    }
    return e;
}

struct events_case {
    const char *what;
    std::vector<Uint8> queued;
    int frames_presented;
    int left;  // events still queued after the loop: one is taken per frame
};

int events_queued()
{
    SDL_Event e[16];
    SDL_PumpEvents();
    return SDL_PeepEvents(e, 16, SDL_PEEKEVENT, SDL_ALLEVENTS);
}

TEST_F(Loop, EndRequestsAndDroppedEvents)
{
    const events_case cases[] = {
        {"quit waiting before the first frame", {SDL_QUIT}, 0, 0},
        {"key press waiting before the first frame", {SDL_KEYDOWN}, 0, 0},
        {"button press waiting before the first frame", {SDL_MOUSEBUTTONDOWN}, 0, 0},
        {"one event per frame: three motions, then a key", {SDL_MOUSEMOTION, SDL_MOUSEMOTION, SDL_MOUSEMOTION, SDL_KEYDOWN}, 3, 0},
        {"key release, button release and window events are dropped",
         {SDL_KEYUP, SDL_MOUSEBUTTONUP, SDL_ACTIVEEVENT, SDL_VIDEOEXPOSE, SDL_QUIT}, 4, 0},
        {"what comes after the end request stays queued", {SDL_MOUSEMOTION, SDL_KEYDOWN, SDL_KEYUP, SDL_QUIT}, 1, 2},
    };
    for (const events_case &c : cases) {
        SCOPED_TRACE(c.what);
        ticks = 0;
        fill(buffer, [](int, int) { return 0x5a5a5a5au; });
        for (Uint8 type : c.queued) {
            SDL_Event e = event_of(type);
            ASSERT_EQ(SDL_PushEvent(&e), 0) << SDL_GetError();
        }
        frame_loop();
        EXPECT_EQ(ticks, 33 * c.frames_presented);
        EXPECT_EQ(events_queued(), c.left);
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        // An end request that was waiting: no frame was even composed.
        if (c.frames_presented == 0) {
            EXPECT_EQ(getpixel(buffer, 100, 100), 0x5a5a5a5au);
        }
    }
}

// Without events the loop presents the frame at 109989 and ends with the
// call at 110022, whose frame is not presented.
TEST_F(Loop, EndsByItselfAfterTheFrameAt109989)
{
    ticks = 109989 - 2 * 33;
    frame_loop();
    EXPECT_EQ(ticks, 110022);
}

}  // namespace
