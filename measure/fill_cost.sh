#!/bin/sh
# The CPU time the paced player costs per minute of show, its own and the X
# server's together, fullscreen on an Xvfb of each size (no window manager),
# for each way of filling the display: the default (sharp fill), --sharp,
# --crop, and the screensaver's Xlib path (--root). SECONDS of show a run
# (default 20), the dummy sound driver keeping the pace.
#
#     measure/fill_cost.sh [BUILD] [SECONDS] [SIZE...]   # e.g. build 20 1920x1080
#
# PLAYER overrides the program (another build's, to compare).
set -eu
build=$(cd "${1:-build}" && pwd)
seconds=${2:-20}
shift 2 2>/dev/null || shift $#
sizes=${*:-1366x768 1920x1080 2560x1600 3840x2160}
player=${PLAYER:-$build/quellbrook-paced}
work=$(mktemp -d)
trap 'kill $xserver 2>/dev/null || true; rm -rf "$work"' EXIT
xserver=

# user + system ticks of a process so far
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)

printf '%-10s %-8s %10s %10s %10s\n' size mode player_s xserver_s total_s
for size in $sizes; do
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
    xserver=$!
    while [ ! -s "$work/display" ]; do sleep 0.1; done
    for mode in default --sharp --crop --root; do
        args=$mode
        [ "$mode" = default ] && args=
        x0=$(ticks $xserver)
        (cd "$build/show" && DISPLAY=":$(cat "$work/display")" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
            exec "$player" --loop $args >/dev/null 2>"$work/err") &
        p=$!
        # Start-up (images, tables) is left out: timed from 2 s in.
        sleep 2
        p0=$(ticks $p)
        x1=$(ticks $xserver)
        sleep "$seconds"
        p1=$(ticks $p)
        x2=$(ticks $xserver)
        if ! kill -TERM $p 2>/dev/null || ! wait $p; then
            printf '%-10s %-8s %10s (%s)\n' "$size" "$mode" - "$(head -c 80 "$work/err")"
            continue
        fi
        awk -v s="$size" -v m="$mode" -v p=$((p1 - p0)) -v x=$((x2 - x1)) -v hz="$hz" -v t="$seconds" \
            'BEGIN { f = 60 / t / hz; printf "%-10s %-8s %10.1f %10.1f %10.1f\n", s, m, p * f, x * f, (p + x) * f }'
        : "$x0"
    done
    kill $xserver
    wait $xserver 2>/dev/null || true
done
