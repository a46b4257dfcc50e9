/* The song: its instruments and the notes they play. Twelve patterns of 64
 * rows at speed 6 and 96 BPM, 10 seconds each, played in order: intro,
 * build, four main sections, breakdown, second build, three main sections,
 * ending. A minor, mostly Am F C G.
 *
 *     ModSong song = compose_song(seed);   // seed: the drums' noise
 */
#ifndef QUELLBROOK_COMPOSE_H
#define QUELLBROOK_COMPOSE_H

#include "mod_format.h"

#include <cstdint>

ModSong compose_song(uint32_t seed);

#endif
