#!/bin/sh
# Plays the paced player whole in an X session of its own (Xvfb with a
# window manager), its sound taken by SDL's disk driver, with vsync and
# without, and reports from outside the program what it showed and when
# (quellbrook-pace-report), its CPU time against its wall time, how soon a
# key ends it, and that --loop starts the show again.
#
#     measure/measure_pace.sh [BUILD]        # make measure-pace; about 7 minutes
set -eu
build=$(cd "${1:-build}" && pwd)
assets="$build/show"
spy="$build/tests/libpresent_spy.so"
player="$build/quellbrook-paced"
report="$build/quellbrook-pace-report"
work=$(mktemp -d)
trap 'kill $wm $xserver 2>/dev/null || true; rm -rf "$work"' EXIT

# The display's number comes back through a pipe once it is ready.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xserver=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
DISPLAY=":$(cat "$work/display")"
export DISPLAY
openbox >/dev/null 2>&1 &
wm=$!
sleep 1

# One run: $1 names it, the rest are the player's options; the spy's log,
# the sound and the times go into $work/$1.*
play() {
    name=$1
    shift
    (cd "$assets" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/$name.raw" SDL_VIDEODRIVER=x11 \
        LD_PRELOAD="$spy" QB_SPY_LOG="$work/$name.log" \
        /usr/bin/time -f '%e %U %S' -o "$work/$name.time" "$player" "$@" >/dev/null 2>"$work/$name.err")
}

for vsync in 1 0; do
    echo "== SDL12COMPAT_SYNC_TO_VBLANK=$vsync, quellbrook-paced --window, whole show"
    SDL12COMPAT_SYNC_TO_VBLANK=$vsync play "vsync$vsync" --window
    "$report" "$assets" "$work/vsync$vsync.log" "$work/vsync$vsync.raw"
    read -r wall user sys <"$work/vsync$vsync.time"
    echo "$wall $user $sys" | awk '{ printf "time              %.1f s wall, %.1f s CPU (%.0f%% of wall)\n", $1, $2 + $3, 100 * ($2 + $3) / $1 }'
done

# A key 10 s in: how long from the key to the window's close and to the
# end of the process (which waits for the music's fade to be heard).
echo "== a key 10 s into a run"
play key --window &
runner=$!
window=$(xdotool search --sync --name Quellbrook | head -n 1)
sleep 10
before=$(date +%s%N)
xdotool key --window "$window" space
while xdotool getwindowname "$window" >/dev/null 2>&1; do sleep 0.005; done
closed=$(date +%s%N)
wait $runner
after=$(date +%s%N)
echo "key to close      $(( (closed - before) / 1000000 )) ms; to exit $(( (after - before) / 1000000 )) ms"

# --loop: screen 0 again after screen 3333, with the music from its start;
# a key ends it some seconds into the second pass.
echo "== --loop, ended by a key 10 s into the second pass"
play loop --window --loop &
runner=$!
sleep 121
xdotool search --sync --name Quellbrook key --clearmodifiers space
wait $runner
"$report" "$assets" "$work/loop.log" "$work/loop.raw"
