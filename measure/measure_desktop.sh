#!/bin/sh
# Plays the paced player whole on a desktop of its own (weston with
# XWayland and a sound server with a null sink: measure/desktop_stack.sh), on
# each sound server in turn: PipeWire with its graph at 44.1 kHz, PipeWire
# at its own default rate (48 kHz, as desktops run it) and PulseAudio. On
# each, these runs: with the machine otherwise as it is; with the picture
# held back a known 100 ms (QB_PICTURE_LATE_MS), which both readings must
# read back; beside a four-job build of this project in another folder,
# started again whenever it ends; and on PipeWire beside a silent client of
# its own API that holds the graph at 256-frame quanta
# (PIPEWIRE_LATENCY=256/48000), as a program that wants a short latency
# does. What the sink plays is recorded twice at
# once, read two independent ways as tests/in_step_test.sh reads it: by the
# server's own account of when the sink played each part, and by when each
# part arrived, with no correction at all (on PulseAudio both in 5-ms
# fragments; on PipeWire the account in 100-ms ones and arrival on the
# graph's own blocks, quellbrook-graph-record, so that neither makes the
# graph run at short periods). Reports per run and reading the screens
# shown and skipped, the intervals between screens (how many over 50 ms,
# the 99th percentile), the first screen's and every screen's offset against
# the heard music and its spread (quellbrook-pace-report), first where each
# reading places a plain client's own clock (quellbrook-plain-client on
# PulseAudio, quellbrook-graph-client on PipeWire), the gaps the server
# inserted (quellbrook-sound-gaps), the CPU of wall and the load average.
#
#     measure/measure_desktop.sh [BUILD] [idle|late|load|small|all] [PLAYER OPTIONS...]   # make measure-desktop
#
# QB_SERVERS picks servers ("pipewire pipewire-48k pulseaudio"), QB_SECONDS
# ends each run after that many seconds of screens instead of whole, and
# QB_KEEP=DIR keeps each run's recordings, timelines and presentation log.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
modes=${2:-all}
[ $# -ge 2 ] && shift 2 || shift $#
if [ -z "${QB_STACK:-}" ]; then
    status=0
    for server in ${QB_SERVERS:-pipewire pipewire-48k pulseaudio}; do
        echo "==== $server"
        # PipeWire says, on the stack's log, when a cycle of its graph was
        # not finished in time (info) and when a stream had too little for
        # a cycle (pipewire-pulse's debug): what tells one kind of gap from
        # the other.
        QB_SOUND_SERVER=$server PIPEWIRE_DEBUG=${PIPEWIRE_DEBUG:-3,mod.protocol-pulse:4} PIPEWIRE_LOG_SYSTEMD=false \
            "$here/desktop_stack.sh" "$0" "$build" "$modes" "$@" || status=1
    done
    exit $status
fi
src=$(cd "$here/.." && pwd)
. "$here/readings.sh"
readings_built >&2 || exit 1
. "$here/first_frame.sh"
work=$QB_STACK
loader=

# The build runs in a process group of its own, ended as one.
stop_load() {
    if [ -n "$loader" ]; then
        kill -- "-$loader" 2>/dev/null || true
        wait "$loader" 2>/dev/null || true
    fi
    loader=
    if [ -n "$small" ]; then
        kill "$small" 2>/dev/null || true
        wait "$small" 2>/dev/null || true
    fi
    small=
}
small=

# A program beside the show that holds the graph at 256-frame quanta, and
# plays silence so that the recordings hold the show's music alone.
start_small() {
    env -u PIPEWIRE_DEBUG PIPEWIRE_LATENCY=256/48000 "$build/quellbrook-graph-client" --silent "$work/small.log" &
    small=$!
    sleep 1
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

play() { # name, picture held back (ms), then the player's options
    name=$1 late=$2
    shift 2
    said=$(wc -l <"$QB_STACK_LOG")
    # Both readings record at once, so that they read the very same run.
    start_readings "$name"
    (cd "$build/show" && LD_PRELOAD="$build/tests/libpresent_spy.so" QB_SPY_FILE="$work/$name.count" \
        QB_SPY_LOG="$work/$name.log" QB_PICTURE_LATE_MS=$late exec /usr/bin/time -f '%e %U %S' -o "$work/$name.time" \
        "$build/quellbrook-paced" "$@" >/dev/null 2>"$work/$name.err") &
    player=$!
    if [ -n "${QB_SECONDS:-}" ]; then
        wait_for_first_frame "$work/$name.count" $player
        sleep "$QB_SECONDS"
        pkill -TERM -P $player 2>/dev/null || true  # the player, under time
    fi
    wait $player || echo "the player failed: $(cat "$work/$name.err")"
    sleep 0.5
    stop_readings
    "$build/quellbrook-sound-gaps" "$work/$name.arrival.raw" | grep -v '^gap' || true
    # pipewire logs an unfinished cycle at most once in 2 s (the rest only
    # as a count of events suppressed), so that is a lower bound; a stream
    # is "underrun" once before its first sound (read index 0), not counted.
    tail -n +"$((said + 1))" "$QB_STACK_LOG" >"$work/$name.server"
    missed=$(sed -n 's/.*client too slow!.* pos:\([0-9]*\).*/\1/p' "$work/$name.server" | sort -u | wc -l)
    dry=$(grep -c '\] underrun read:[1-9]' "$work/$name.server" || true)
    echo "server            at least $missed graph cycles not finished in time by the server's own nodes, $dry underruns of the player's stream"
    # Each presentation's sound heard so far, read off each timeline.
    for way in account arrival; do
        awk -f "$here/heard_at.awk" "$work/$name.$way" "$work/$name.log" >"$work/$name.at-$way"
        echo "-- heard by the $way"
        "$build/quellbrook-pace-report" "$build/show" "$work/$name.at-$way" "$work/$name.$way.raw" | grep -v '^music again'
    done
    [ -n "${QB_KEEP:-}" ] && cp "$work/$name".* "$QB_KEEP/"
    read -r wall user sys <"$work/$name.time"
    echo "$wall $user $sys" | awk '{ printf "time              %.1f s wall, %.1f s CPU (%.0f%% of wall)\n", $1, $2 + $3, 100 * ($2 + $3) / $1 }'
    echo "load average      $(cut -d' ' -f1-3 /proc/loadavg) at the end"
}

# The readings' own check first: a plain client of the server plays a tone
# for a few seconds, recorded both ways at once as the player is, and each
# reading places the client's own clock (the platform's answer to what is
# heard now): a reading that puts it far from 0 does not read what is heard.
control() {
    start_readings control
    start_plain_client "$work/control.log"
    sleep 8
    kill $client
    wait $client || true
    sleep 0.3
    stop_readings
    echo "== control: a plain client's own clock, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    for way in account arrival; do
        echo "-- heard by the $way: $("$build/quellbrook-client-offset" "$work/control.$way.raw" "$work/control.$way" "$work/control.log" 2>&1)"
    done
}

[ $# -gt 0 ] || set -- --window
control
for mode in idle late load small; do
    [ "$modes" = all ] || [ "$modes" = "$mode" ] || continue
    if [ "$mode" = small ] && [ "${QB_SOUND_SERVER:-pipewire}" = pulseaudio ]; then
        echo "== small: on PipeWire only (a graph's quanta)"
        continue
    fi
    echo "== $mode: quellbrook-paced $*, SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-(SDL's choice)}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    late=0
    [ "$mode" = late ] && late=100
    [ "$mode" = load ] && start_load
    [ "$mode" = small ] && start_small
    play "$mode" "$late" "$@"
    stop_load
done
