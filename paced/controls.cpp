// The paced player's keys and mouse: a table of keys, the volume and the
// fullscreen kept here, the pause and the seek handed to the pacer.
#include "controls.h"

#include <SDL.h>
#include <stdio.h>

#include <algorithm>

#include "globals.h"
#include "screens.h"

namespace {

enum key_kind { key_pause, key_seek_by, key_seek_to, key_mute, key_volume_by, key_fullscreen, key_end };

struct key_binding {
    SDLKey key;
    key_kind kind;
    int amount;  // ms of a seek, % of a volume step
};

const key_binding key_bindings[] = {
    {SDLK_SPACE, key_pause, 0},          {SDLK_k, key_pause, 0},
    {SDLK_LEFT, key_seek_by, -5000},     {SDLK_RIGHT, key_seek_by, 5000},
    {SDLK_j, key_seek_by, -10000},       {SDLK_l, key_seek_by, 10000},
    {SDLK_HOME, key_seek_to, 0},
    {SDLK_m, key_mute, 0},               {SDLK_9, key_volume_by, -2},
    {SDLK_0, key_volume_by, 2},          {SDLK_f, key_fullscreen, 0},
    {SDLK_ESCAPE, key_end, 0},           {SDLK_q, key_end, 0},
};

// Two presses of the left button this close together are a double click.
const Uint32 double_click_ms = 500;

const char *speaker = "quellbrook-paced";
sound_module *music = nullptr;
int volume = 100;  // %
bool muted = false;
Uint32 last_click = 0;
bool clicked = false;
void (*after_fullscreen)(bool on) = nullptr;

void set_volume()
{
    sound_set_volume(muted ? 0.0f : volume_gain(volume));
    fprintf(stderr, "%s: volume %d %%%s\n", speaker, volume, muted ? ", muted" : "");
}

// The switch of a player whose screen is no surface of SDL's; else none.
void (*own_toggle)() = nullptr;

// SDL's own switch between the window and fullscreen keeps the screen's
// surface, so the show goes on composing into it.
void toggle_fullscreen()
{
    if (own_toggle) {
        own_toggle();
        return;
    }
    if (SDL_WM_ToggleFullScreen(screen) && after_fullscreen)
        after_fullscreen((screen->flags & SDL_FULLSCREEN) != 0);
}

const key_binding *binding_of(const SDL_keysym &k)
{
    // With Control, Alt or the logo key held a key is some other program's
    // shortcut, not the player's.
    if (k.mod & (KMOD_CTRL | KMOD_ALT | KMOD_META))
        return nullptr;
    for (const key_binding &b : key_bindings)
        if (b.key == k.sym)
            return &b;
    return nullptr;
}

}

float volume_gain(int percent)
{
    const float v = float(std::clamp(percent, 0, 100)) / 100.0f;
    return v * v * v;
}

void start_controls(const char *name, sound_module *song, void (*fullscreen_changed)(bool on))
{
    speaker = name;
    music = song;
    after_fullscreen = fullscreen_changed;
}

void switch_fullscreen_by(void (*toggle)()) { own_toggle = toggle; }

pace_command next_control()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT)
            return {pace_stop, 0};
        if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
            const Uint32 now = SDL_GetTicks();
            if (clicked && now - last_click <= double_click_ms) {
                clicked = false;
                toggle_fullscreen();
            } else {
                clicked = true;
                last_click = now;
            }
            continue;
        }
        if (event.type != SDL_KEYDOWN)
            continue;
        const key_binding *b = binding_of(event.key.keysym);
        if (!b)
            continue;
        switch (b->kind) {
        case key_pause:
            return {pace_pause, 0};
        case key_seek_by:
            return {pace_seek_by, double(b->amount)};
        case key_seek_to:
            return {pace_seek_to, double(b->amount)};
        case key_end:
            return {pace_stop, 0};
        case key_mute:
            muted = !muted;
            set_volume();
            break;
        case key_volume_by:
            volume = std::clamp(volume + b->amount, 0, 100);
            set_volume();
            break;
        case key_fullscreen:
            toggle_fullscreen();
            break;
        }
    }
    return {pace_nothing, 0};
}

void pause_music(bool paused) { sound_pause(paused ? 1 : 0); }

bool seek_show(int n)
{
    // The screens first: the music from there starts the moment it is
    // sought, and the sought screen is shown as it is heard. Should the
    // music not go there, the screens go back to where it is.
    const int was = screens_composed() - 1;
    if (!seek_screens(n))
        return false;
    if (sound_seek_ms(music, double(n) * screen_ms))
        return true;
    seek_screens(std::max(was, 0));
    return false;
}
