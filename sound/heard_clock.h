// How far the listener has heard, read off nothing but the device's
// requests for sound: for sound.cpp's sound_heard_ms, kept apart so that
// any pattern of requests can be tried without a device.
//
//     request_runs runs;                                 // one per output
//     note_request(runs, seconds_now, 1024, 44100);     // at every request
//     double f = heard_frames(taken, 1024, queued, runs.burst, elapsed, 44100);
//
// A device asks for one buffer at a time, but not always one buffer's time
// apart: a sound server whose cycle is longer than the buffer (PipeWire runs
// 2048 frames or more where the layer's buffer is 1024) asks for a cycle's
// worth of buffers back to back and then nothing until the next cycle. The
// music is heard at an even pace all the same, so the clock must run on
// through the quiet part instead of standing still until the next burst.
#ifndef QUELLBROOK_HEARD_CLOCK_H
#define QUELLBROOK_HEARD_CLOCK_H

// The device's recent requests: runs of requests that come back to back
// (less than a quarter of a buffer's time apart), and from them how many
// buffers the device takes at one wake-up. A run that ends larger than the
// others (the server topping up after a stall, or filling its store at the
// start) does not count: burst is the smallest of the last few runs, and 1
// until there have been that many.
struct request_runs {
    static const int kept = 4;
    double last = -1;    // seconds, on any steady clock; -1 before the first
    int run = 0;         // requests so far in the current run
    int ended[kept] = {}; // sizes of the last runs that ended, newest first
    int burst = 1;       // buffers the device takes at one wake-up
};

// Counts one request of buffer frames at rate Hz, made at now seconds.
void note_request(request_runs &runs, double now, int buffer, int rate);

// Frames heard elapsed seconds after the latest request, when the device had
// taken taken frames before that request and takes burst buffers at one
// wake-up: until it wakes again it plays what it took at the wake-up
// before, so that request found the listener one wake-up's worth (burst
// buffers) behind what had been taken, and that behind the queued frames a
// sound server holds. The listener moves on at rate Hz from there, but
// never past what had been taken less the queue. 0 while nothing taken has
// got past the queue.
double heard_frames(unsigned long long taken, int buffer, int queued, int burst, double elapsed, int rate);

// Frames heard elapsed seconds after a sound server said the listener was at
// heard (of the frames written to it): on at rate Hz from there, never past
// written, what it has been given since.
double heard_from_reading(double heard, double elapsed, int rate, double written);

#endif
