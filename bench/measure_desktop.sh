#!/bin/sh
# Plays the paced player whole on a desktop of its own (weston with
# XWayland, PipeWire with a null sink: tests/desktop_stack.sh), the sink's
# monitor recorded, once with the machine otherwise as it is and once beside
# a four-job build of this project in another folder, started again whenever
# it ends. Reports the screens shown and skipped and the picture's offset
# against the heard music (quellbrook-pace-report, the recording as the
# music heard so far), the gaps the server inserted (quellbrook-sound-gaps),
# the CPU of wall and the load average.
#
#     bench/measure_desktop.sh [BUILD] [idle|load|both] [PLAYER OPTIONS...]   # make measure-desktop
#
# QB_KEEP=DIR keeps each run's recording, timeline and presentation log there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
modes=${2:-both}
[ $# -ge 2 ] && shift 2 || shift $#
if [ -z "${QB_STACK:-}" ]; then
    # PipeWire says, on the stack's log, when a cycle of its graph was not
    # finished in time (info) and when a stream had too little for a cycle
    # (pipewire-pulse's debug): what tells one kind of gap from the other.
    PIPEWIRE_DEBUG=${PIPEWIRE_DEBUG:-3,mod.protocol-pulse:4} PIPEWIRE_LOG_SYSTEMD=false \
        exec "$here/../tests/desktop_stack.sh" "$0" "$build" "$modes" "$@"
fi
src=$(cd "$here/.." && pwd)
work=$QB_STACK
loader=

# The build runs in a process group of its own, ended as one.
stop_load() {
    if [ -n "$loader" ]; then
        kill -- "-$loader" 2>/dev/null || true
        wait "$loader" 2>/dev/null || true
    fi
    loader=
}
trap stop_load EXIT

# A developer compiling beside the show: the whole project with four jobs,
# without a compiler cache, from the start again each time it ends.
start_load() {
    mkdir -p "$work/load"
    (cd "$src" && git ls-files -coz --exclude-standard | xargs -0 tar -cf - 2>/dev/null) | tar -xf - -C "$work/load"
    env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER cmake -S "$work/load" -B "$work/load/build" -DCMAKE_BUILD_TYPE=Release >"$work/load.log" 2>&1 || { echo "the build beside it does not configure" >&2; tail "$work/load.log" >&2; exit 1; }
    setsid sh -c 'while :; do
            env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER CCACHE_DISABLE=1 \
                cmake --build "$1" -j4 >/dev/null 2>&1
            cmake --build "$1" --target clean >/dev/null 2>&1
        done' load "$work/load/build" &
    loader=$!
    sleep 20
}

play() { # name, then the player's options
    name=$1
    shift
    rec="$work/$name.raw"
    said=$(wc -l <"$QB_STACK_LOG")
    # The recorder asks for 100 ms fragments: PipeWire runs its whole graph
    # at the shortest period a stream asks for, and a recorder that asked
    # for 10 ms would make every stream meet 10 ms deadlines, a strain no
    # player on a desktop is under. Its timeline says when each part of the
    # recording was heard, which the recording's size alone cannot.
    "$build/quellbrook-monitor-record" "$QB_SINK.monitor" "$rec" "$work/$name.heard" &
    recorder=$!
    sleep 0.5
    (cd "$build/show" && LD_PRELOAD="$build/tests/libpresent_spy.so" \
        QB_SPY_LOG="$work/$name.log" /usr/bin/time -f '%e %U %S' -o "$work/$name.time" \
        "$build/quellbrook-paced" "$@" >/dev/null 2>"$work/$name.err") || echo "the player failed: $(cat "$work/$name.err")"
    sleep 0.5
    kill "$recorder"
    wait "$recorder" 2>/dev/null || true
    # Each presentation's sound heard so far, in bytes of the recording,
    # read off the timeline at the moment of presenting.
    awk -f "$here/heard_at.awk" "$work/$name.heard" "$work/$name.log" >"$work/$name.at"
    "$build/quellbrook-sound-gaps" "$rec" | grep -v '^gap' || true
    # pipewire logs an unfinished cycle at most once in 2 s (the rest only
    # as a count of events suppressed), so that is a lower bound; a stream
    # is "underrun" once before its first sound (read index 0), not counted.
    tail -n +"$((said + 1))" "$QB_STACK_LOG" >"$work/$name.server"
    missed=$(sed -n 's/.*client too slow!.* pos:\([0-9]*\).*/\1/p' "$work/$name.server" | sort -u | wc -l)
    dry=$(grep -c '\] underrun read:[1-9]' "$work/$name.server" || true)
    echo "server            at least $missed graph cycles not finished in time by the server's own nodes, $dry underruns of the player's stream"
    [ -n "${QB_KEEP:-}" ] && cp "$work/$name".* "$QB_KEEP/"
    "$build/quellbrook-pace-report" "$build/show" "$work/$name.at" "$rec" | grep -v '^music again'
    read -r wall user sys <"$work/$name.time"
    echo "$wall $user $sys" | awk '{ printf "time              %.1f s wall, %.1f s CPU (%.0f%% of wall)\n", $1, $2 + $3, 100 * ($2 + $3) / $1 }'
    echo "load average      $(cut -d' ' -f1-3 /proc/loadavg) at the end"
}

[ $# -gt 0 ] || set -- --window
for mode in idle load; do
    [ "$modes" = both ] || [ "$modes" = "$mode" ] || continue
    echo "== $mode: quellbrook-paced $*, SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-(SDL's choice)}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    [ "$mode" = load ] && start_load
    play "$mode" "$@"
    stop_load
done
