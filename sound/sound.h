/* Quellbrook's sound layer: module playback through libopenmpt, output
 * through SDL audio. Five calls, nothing more.
 *
 *     if (!FSOUND_Init(44100, 32, 0)) ...           // no audio output
 *     sound_module *song = FMUSIC_LoadSong("badboy.mod");
 *     if (!song) ...                                // missing or not a module
 *     FMUSIC_PlaySong(song);                        // plays and loops by itself
 *     ...
 *     FMUSIC_StopSong(song);
 *     FSOUND_Close();                               // also frees every module
 *
 * One more call, beyond the five, for a program that keeps its picture in
 * step with the music:
 *
 *     double ms = sound_heard_ms(song);             // music heard since PlaySong
 *
 * And three for a player that its viewer controls:
 *
 *     sound_pause(1); ... sound_pause(0);           // the device held, then on
 *     sound_seek_ms(song, 42042);                   // the music from 42.042 s
 *     sound_set_volume(0.5f);                       // every sample times 0.5
 *
 * The output's buffer is 1024 frames unless SDL_AUDIO_SAMPLES says otherwise.
 * Through SDL's pulseaudio driver (PulseAudio, or PipeWire's pipewire-pulse)
 * the layer asks the server to hold 0.5 s ahead, so that a busy machine does
 * not leave gaps in the music, by setting PULSE_LATENCY_MSEC unless it is
 * set already, and then asks the server, ten times a second on a connection
 * of its own, how much it really holds (PipeWire grants about 0.31 s of the
 * 0.5; PulseAudio holds more than a second at first and much less later).
 * A server that takes the connection and does not answer is given 3 s.
 * A server that goes away mid-show is told in one line on stderr; the layer
 * plays on silent and asks for a server four times a second on a thread of
 * its own, and opens its output again on the first that answers, the music
 * brought on to where the listener would be by then.
 *
 * Every call catches everything: failures come back as 0 or null, never as
 * an exception or a crash. All calls belong to one thread (the caller's);
 * the layer guards what it shares with SDL's audio callback itself.
 *
 * The layer starts and quits SDL's audio subsystem on its own, so the caller
 * may have initialised SDL for video only, or not at all. Modules live from
 * FMUSIC_LoadSong to FSOUND_Close; a handle used after FSOUND_Close, or one
 * that never came from FMUSIC_LoadSong, is refused with 0.
 */
#ifndef QUELLBROOK_SOUND_H
#define QUELLBROOK_SOUND_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sound_module sound_module;

/* Opens the audio output: mixrate in Hz (8000 to 192000), stereo. If the
 * device runs at another rate, music is rendered at that rate, so pitch and
 * tempo stay right. maxchannels and flags are accepted for the caller's
 * sake; libopenmpt mixes as many voices as a module needs. Nonzero only when
 * the output really opened; nonzero at once when it already is open. After
 * a zero result SDL_GetError() says why, in SDL's words where SDL refused.
 * Where SDL would go through a sound server, the server is tried first and
 * waited for 3 s at most; a close request (SDL_QUIT, which SDL's video makes
 * of Ctrl-C and SIGTERM) during that wait ends it with a zero result and
 * the request left queued. */
signed char FSOUND_Init(int mixrate, int maxchannels, unsigned int flags);

/* Reads and parses a module file (anything libopenmpt plays). Null when the
 * output is not open, and for a missing, unreadable, empty or invalid file. */
sound_module *FMUSIC_LoadSong(const char *name);

/* Starts the module from its beginning, also when it already plays; it
 * loops at its end until stopped. Several modules may play at once.
 * Nonzero on success. */
signed char FMUSIC_PlaySong(sound_module *mod);

/* Stops the module with a 10 ms fade, so that it does not click. Returns
 * at once; the fade plays out on the audio thread. Nonzero on success. */
signed char FMUSIC_StopSong(sound_module *mod);

/* Fades out whatever still plays, waits (about 0.1 s with SDL's dummy
 * driver, never more than about 0.3 s or three device buffers) for the fade
 * to reach the device, and through a sound server for what the server holds
 * to be heard, until 0.25 s after the call at most (the server is then told
 * to drop the rest), then closes the output, quits SDL's audio subsystem
 * and frees every loaded module. */
void FSOUND_Close(void);

/* How far the listener has heard the module since its last FMUSIC_PlaySong,
 * in milliseconds, read off the device's own requests for sound: what it had
 * taken before its latest request, less what the device takes at one
 * wake-up (one buffer, or a sound server's burst of several back to back:
 * PipeWire asks for its whole 2048-frame cycle at once) and what a sound
 * server holds ahead (through SDL's pulseaudio driver: the target buffer
 * PipeWire says it keeps, or before any answer PULSE_LATENCY_MSEC, 500 ms
 * unless the user set it), moved on by the time since that request at the
 * output's rate but never past what it had taken less that hold. A
 * PulseAudio server says where its listener is outright (what the stream
 * has been given less what the server holds at that moment); then the clock
 * runs on from its latest word. So it follows the device at an even pace,
 * also one that runs a little slower or faster than the wall clock, never
 * goes back, and stands still when the device stops asking. While a sound
 * server is away it runs on at the wall clock's pace from what had been
 * heard; on the server found again it follows that device from where the
 * music resumed. 0 until the module's first buffer is being heard; -1 for
 * a handle that is not loaded or when the output is closed. */
double sound_heard_ms(sound_module *mod);

/* Holds the output device (SDL's pause: no more requests for sound, the
 * device plays silence of its own) or lets it go on; the modules stand
 * where they are, so the music goes on from the very frame it stopped at.
 * The heard clock runs out what the device held, then stands. Nonzero when
 * the output is open. */
signed char sound_pause(int paused);

/* The module from ms milliseconds after its start, sample for sample as a
 * run from its start renders it there, after the music before fades out
 * over 10 ms; playing, also when it had stopped. sound_heard_ms then counts
 * from ms (less the fade): it stands there until the new music is heard.
 * Takes as long as rendering that much music (about 80 ms for two
 * minutes), outside the audio lock. Nonzero on success. */
signed char sound_seek_ms(sound_module *mod, double ms);

/* Every sample of the output times gain, 0 to 1; 1 (the start) leaves the
 * music bit for bit as rendered. Nonzero on success. */
signed char sound_set_volume(float gain);

#ifdef __cplusplus
}
#endif

#endif
