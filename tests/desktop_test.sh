#!/bin/sh
# The programs on a desktop as people have it: run by measure/desktop_stack.sh
# (weston with XWayland, PipeWire with a null sink), each program played
# with SDL's wayland driver and with x11 through XWayland, the sink's
# monitor recorded throughout.
#
#     measure/desktop_stack.sh tests/desktop_test.sh BUILD STAGE [SECONDS]
#
# The show, the paced player fullscreen and in a window, and the installed
# quellbrook command (under STAGE) each play SECONDS (default 4) of the
# show and end on a SIGTERM, which SDL turns into a close of the window:
# they must exit 0 having presented frames and sounded. The paced player's
# screens must be the show's, in order. One whole paced run in a window
# (wayland) must end by itself, exit 0, and its recording hold the music
# whole: as long as the show, once the silences the server inserted are
# taken out. Those gaps are printed, not asserted: whether a server runs
# dry depends on what else the machine does at that moment, which is
# make measure-desktop's to measure.
set -u
. "$(dirname "$0")/../measure/first_frame.sh"
build=$1
stage=$2
seconds=${3:-4}
work=$QB_STACK
spy="$build/tests/libpresent_spy.so"
failed=0
logs=

fail() {
    echo "FAIL $*"
    failed=1
}

# play NAME DRIVER SECONDS|whole COMMAND...: in the show's folder, recorded.
play() {
    name=$1 driver=$2 length=$3
    shift 3
    rec="$work/$name.raw"
    # PipeWire runs its whole graph at the shortest period a stream asks
    # for; a recorder that asked for 10 ms would make every stream meet
    # 10 ms deadlines, a strain no player on a desktop would be under.
    parecord -d "$QB_SINK.monitor" --raw --format=s16le --rate=44100 --channels=2 --latency-msec=100 "$rec" &
    recorder=$!
    (cd "$build/show" && SDL_VIDEODRIVER=$driver SDL_DISKAUDIOFILE="$rec" LD_PRELOAD="$spy" \
        QB_SPY_FILE="$work/$name.count" QB_SPY_LOG="$work/$name.log" exec "$@" >"$work/$name.out" 2>"$work/$name.err") &
    player=$!
    if [ "$length" != whole ]; then
        # The length counts from the first frame on the display.
        wait_for_first_frame "$work/$name.count" $player
        sleep "$length"
        kill -TERM $player 2>/dev/null
    fi
    wait $player
    status=$?
    sleep 0.3
    kill $recorder
    wait $recorder 2>/dev/null
    frames=$(cut -d' ' -f1 "$work/$name.count" 2>/dev/null || echo 0)
    if [ $status -ne 0 ] || [ "${frames:-0}" -lt 1 ]; then
        fail "$name: exit status $status, $frames frames presented: $(head -c 300 "$work/$name.err")"
    else
        "$build/quellbrook-sound-gaps" "$rec" >"$work/$name.gaps"
        echo "ok   $name: $frames frames, $(tail -n 1 "$work/$name.gaps")"
    fi
}

for driver in wayland x11; do
    play "show-$driver" $driver "$seconds" "$build/quellbrook"
    play "paced-fullscreen-$driver" $driver "$seconds" "$build/quellbrook-paced"
    play "paced-window-$driver" $driver "$seconds" "$build/quellbrook-paced" --window
    play "command-$driver" $driver "$seconds" "$stage/usr/games/quellbrook" --window
    logs="$logs $work/paced-fullscreen-$driver.log $work/paced-fullscreen-$driver.raw"
    logs="$logs $work/paced-window-$driver.log $work/paced-window-$driver.raw"
done
play paced-whole wayland whole "$build/quellbrook-paced" --window
logs="$logs $work/paced-whole.log $work/paced-whole.raw"

# The paced player's screens: the show's, in order, whatever was skipped.
# shellcheck disable=SC2086
"$build/quellbrook-pace-report" "$build/show" $logs >"$work/report" || fail "the pace report: $(cat "$work/report")"
grep -q 'out of order [1-9]\|not the show.s [1-9]' "$work/report" && fail "screens not the show's, or out of order:
$(grep -e '^==' -e 'screens shown' "$work/report")"
grep -e '^==' -e 'screens shown' "$work/report"

# The whole run ends by itself with the whole music: its screens count
# 110 s of it, and its fade follows the last.
net=$(awk '/^music/ { printf "%.3f", $2 - $11 / 1000 }' "$work/paced-whole.gaps")
awk -v m="${net:-0}" 'BEGIN { exit !(m > 109.5 && m < 111) }' ||
    fail "the whole run's music lasted ${net:-no} s without its gaps, not 110 s: $(tail -n 1 "$work/paced-whole.gaps")"
exit $failed
