// How far the listener has heard, read off nothing but the device's
// requests for sound: for sound.cpp's sound_heard_ms, kept apart so that
// any pattern of requests can be tried without a device.
//
//     heard_clock clock;
//     heard_clock_reset(clock, 1024, 44100);           // the output opened
//     heard_clock_request(clock, seconds_now, frames_before); // at every request
//     heard_line line = clock.out;                    // what a reader needs
//     double f = heard_frames(line, seconds_now, queued);  // device frames heard
//     double m = heard_music_frames(line, seconds_now, queued, start, given);
//
// Everything the clock knows is in heard_clock, and heard_clock_reset
// forgets it (a new output: opened again, or after a device was lost); the
// callback owns it. It counts the device's frames since the output opened,
// not any music's: music is placed against that count by start, the device
// frame where its frame 0 went or would have gone. Music that starts again
// from frame 0 at device frame D has start D; music that plays on from its
// frame F at device frame D (a seek, a pause ended) has start D - F; the
// clock itself needs no change for either. A caller that keeps its answers
// from going back forgets the last one when it moves the start back.
//
// A device asks for one buffer at a time, but not always one buffer's time
// apart: a sound server whose cycle is longer than the buffer asks for a
// cycle's worth back to back and then nothing until the next cycle, and one
// that resamples takes a share of buffers per cycle that is no whole number
// (1881.6 frames of 44.1 kHz music in a 2048-frame cycle at 48 kHz: runs
// of 2,2,2,2,2,1 buffers). The music is heard at an even pace all the
// same. So the clock is a line, frames against time at the device's rate,
// fitted to what has been given at each wake-up (the first of a run of
// requests), and not the whole bursts themselves: each wake-up may move the
// line only a little once it has settled (over its first 32 runs it is
// their mean; then it keeps to the middle of what they give), except when the
// device has clearly fallen behind: one run far below is followed for that
// run only (a client that answered late is caught up by the next), two in a
// row are a stall, and the line starts again from there. Between wake-ups
// the line runs on, but no further than a little past the longest recent gap
// between wake-ups (a cycle shorter than the buffer leaves some cycles
// without a request): a device that stopped stops the clock.
//
// The listener is a cycle behind what the server took at the cycle's start,
// and a cycle is read as what the device is given at a wake-up, on average:
// a stall or a late answer moves that little, since the runs after them
// give what the device took meanwhile, no more. When the server's cycle
// is shorter than the buffer (another program holding a small quantum), the
// requests come a buffer's time apart whatever the cycle, so the clock
// then lags by up to a buffer less a cycle.
#ifndef QUELLBROOK_HEARD_CLOCK_H
#define QUELLBROOK_HEARD_CLOCK_H

// What a reader needs of the clock, published by the callback after each
// request: on the line, the device has been given line + rate * t frames at
// steady-clock second t (up to until), and the listener is lag frames behind
// that, never past given, what has in fact been given; and behind either by
// the latest buffer and what the server holds beyond it.
struct heard_line {
    double line = 0;
    double until = -1;   // -1 until the first request
    double lag = 0;
    double given = 0;
    int rate = 44100;
    int buffer = 1024;
};

struct heard_clock {
    heard_line out;             // the latest answer, for readers
    double last = -1;           // the latest request, seconds
    double wake = -1;           // when the current run of requests began
    double given_at_wake = 0;   // what had been given when the current run began
    bool fitted = false;        // a run has ended
    // The fit as the current run found it, and as the run leaves it so far;
    // low: the run before ended far below it (a stall, if the next one
    // does too).
    double fit_before_run = 0, fit_after_run = 0;
    bool low_before_run = false, low_after_run = false;
    int runs_on_fit = 0;        // runs since the fit started again
    double cycle = 0;           // frames given a wake-up, smoothed; 0 until known
    int runs_measured = 0;      // runs in cycle
    double longest_gap = 0;     // seconds between wake-ups, the longest lately
};

// Forgets everything: a new output of buffer frames at rate Hz.
void heard_clock_reset(heard_clock &c, int buffer, int rate);

// One request for a buffer, at now seconds on a steady clock, when the
// device had been given before frames since the output opened.
void heard_clock_request(heard_clock &c, double now, double before);

// Device frames heard at now seconds, when the sound server holds queued
// frames beyond the device's buffer; 0 before anything has been heard.
double heard_frames(const heard_line &l, double now, double queued);

// Frames of one piece of music heard at now: the device's frames heard
// less start (see above), never past what the music has given the device,
// given frames of it, less the queue. 0 before its first frame is heard.
double heard_music_frames(const heard_line &l, double now, double queued, double start, double given);

// Frames heard elapsed seconds after a sound server said the listener was at
// heard (of the frames written to it): on at rate Hz from there, never past
// written, what it has been given since.
double heard_from_reading(double heard, double elapsed, int rate, double written);

#endif
