// Placeholder until the sound layer lands: no output can be opened.
#include "sound.h"
signed char FSOUND_Init(int, int, unsigned int) { return 0; }
sound_module *FMUSIC_LoadSong(const char *) { return 0; }
signed char FMUSIC_PlaySong(sound_module *) { return 0; }
signed char FMUSIC_StopSong(sound_module *) { return 0; }
void FSOUND_Close(void) {}
