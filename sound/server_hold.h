/* How much sound a PulseAudio server (or PipeWire's pipewire-pulse) holds
 * ahead of the listener for this process's playback stream.
 *
 *     long frames = server_hold_frames(44100);
 *     if (frames < 0) ...                  // not known: keep an estimate
 *
 * SDL opens the stream and keeps it to itself, so this asks the server on
 * a connection of its own for the stream this process plays, and reads the
 * hold the server settled on: PipeWire's pipewire-pulse states the target
 * buffer it granted (pulse.attr.tlength, in bytes of 16-bit stereo), a
 * PulseAudio server the stream's buffer and its sink's latency. Waits at
 * most about half a second for a server that does not answer. -1 when
 * there is no server, no such stream, or the server says nothing useful.
 * Never throws.
 */
#ifndef QUELLBROOK_SERVER_HOLD_H
#define QUELLBROOK_SERVER_HOLD_H

long server_hold_frames(int rate);

#endif
