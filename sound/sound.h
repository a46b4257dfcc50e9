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
 * Every call catches everything: failures come back as 0 or null, never as
 * an exception or a crash. All calls belong to one thread (the caller's);
 * the layer guards what it shares with SDL's audio callback itself.
 */
#ifndef QUELLBROOK_SOUND_H
#define QUELLBROOK_SOUND_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sound_module sound_module;

/* Opens the audio output: mixrate in Hz, stereo. maxchannels and flags are
 * accepted for the caller's sake; libopenmpt mixes as many voices as a
 * module needs. Nonzero only when the output really opened. */
signed char FSOUND_Init(int mixrate, int maxchannels, unsigned int flags);

/* Reads and parses a module file (anything libopenmpt plays). Null for a
 * missing, unreadable, empty or invalid file. */
sound_module *FMUSIC_LoadSong(const char *name);

/* Starts the module from its beginning; it loops at its end until stopped.
 * Nonzero on success. */
signed char FMUSIC_PlaySong(sound_module *mod);

/* Stops the module (with a short fade, so it does not click). Nonzero on
 * success. */
signed char FMUSIC_StopSong(sound_module *mod);

/* Stops everything, closes the output and frees every loaded module. */
void FSOUND_Close(void);

#ifdef __cplusplus
}
#endif

#endif
