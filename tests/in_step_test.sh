#!/bin/sh
# The paced player in step with what the sound server's listener hears, on
# the server of measure/desktop_stack.sh (QB_SOUND_SERVER: PipeWire or
# PulseAudio): SECONDS (default 20) of the show in a window, what the sink
# played recorded, each presentation matched to its screen
# (quellbrook-pace-report). By each reading below the first screen must
# come within 0.2 s of the first heard sound, and the median screen within
# 50 ms of its music.
#
# Heard is read two independent ways, from two recordings of the same run
# made at once: by the server's own account of when the sink played each
# part (quellbrook-monitor-record), and by when each part arrived, with no
# correction at all. On PulseAudio both read the monitor in 5-ms fragments
# (its account of 100-ms ones puts what is heard 40 ms early, 130 with the
# sound layer's 500-ms buffer). On PipeWire short fragments would make its
# whole graph run at short periods, so the account reads 100-ms ones and
# arrival is timed on the graph's own blocks through PipeWire's API
# (quellbrook-graph-record), at the period the graph keeps anyway.
#
# First each reading is checked in the same stack: a plain client of the
# server plays a tone for a few seconds (quellbrook-plain-client through
# libpulse on PulseAudio, quellbrook-graph-client through PipeWire's own
# API on PipeWire, whose pulse server's clock for a client wanders by tens
# of milliseconds), and each reading must place the client's own clock,
# the platform's answer to what is heard, within 20 ms. QB_READING
# overrides the account's recorder options.
#
#     measure/desktop_stack.sh tests/in_step_test.sh BUILD [SECONDS]
#
# QB_STEADY=yes also holds the picture to an even pace by both readings: no
# interval between screens over 50 ms, and the offset's 1st to 99th
# percentile within 15 ms (by the account, 15 ms and the account's own
# wander: see below). QB_SMALL_QUANTUM=FRAMES plays a silent client of
# PipeWire's own API holding the graph at that quantum (of 48 kHz) beside
# everything, from before the readings' check to the end.
#
# Each offset is also split in two (measure/offset_split.awk), by the
# player's own heard clock at each presentation: how far that clock
# wandered against the reading, and how late each screen came by it.
#
# QB_PICTURE_LATE_MS=MS holds every screen back that long behind its music
# (the paced player's switch for this): the known offset that both readings
# must read back, within the same 50 ms. QB_KEEP=DIR keeps the recordings,
# their timelines and the presentations there.
set -u
build=$(cd "$1" && pwd)
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../measure/first_frame.sh"
work=$QB_STACK
. "$here/../measure/readings.sh"
readings_built || { echo "skipped: $(readings_built)"; exit 77; }

failed=0
if [ -n "${QB_SMALL_QUANTUM:-}" ]; then
    env -u PIPEWIRE_DEBUG PIPEWIRE_LATENCY="$QB_SMALL_QUANTUM/48000" \
        "$build/quellbrook-graph-client" --silent "$work/small.log" &
    small=$!
    trap 'kill $small 2>/dev/null' EXIT
    sleep 1
    kill -0 $small 2>/dev/null || { echo "FAIL the client at $QB_SMALL_QUANTUM frames did not start"; exit 1; }
fi
start_readings control
start_plain_client "$work/control.log"
sleep 6
kill $client
wait $client
sleep 0.3
stop_readings
for way in account arrival; do
    "$build/quellbrook-client-offset" "$work/control.$way.raw" "$work/control.$way" "$work/control.log" >"$work/control" 2>&1 ||
        { echo "FAIL the plain client's run, read by the $way: $(cat "$work/control")"; exit 1; }
    echo "by the $way: $(cat "$work/control")"
    control=$(sed -n 's/.*median \([-0-9.]*\),.*/\1/p' "$work/control")
    awk -v m="${control:-none}" 'BEGIN { exit !(m != "none" && m > -20 && m < 20) }' ||
        { echo "FAIL the $way places a plain client's own clock ${control:-nowhere} ms off, not within 20: it does not read what is heard"; failed=1; }
done
[ $failed -eq 0 ] || exit 1
sleep 1

name=in-step
start_readings $name
(cd "$build/show" && LD_PRELOAD="$build/tests/libpresent_spy.so" QB_SPY_FILE="$work/$name.count" \
    QB_SPY_LOG="$work/$name.log" QB_SPY_HEARD_LOG="$work/$name.heard" QB_PICTURE_LATE_MS="${QB_PICTURE_LATE_MS:-0}" \
    exec "$build/quellbrook-paced" --window >"$work/$name.out" 2>"$work/$name.err") &
player=$!
wait_for_first_frame "$work/$name.count" $player
sleep "$seconds"
kill -TERM $player 2>/dev/null
wait $player
status=$?
sleep 0.5
stop_readings
if [ $status -ne 0 ]; then
    echo "FAIL the player: status $status: $(head -c 300 "$work/$name.err")"
    exit 1
fi
[ -n "${QB_KEEP:-}" ] && cp "$work/$name".* "$QB_KEEP/"
for way in account arrival; do
    awk -f "$here/../measure/heard_at.awk" "$work/$name.$way" "$work/$name.log" >"$work/$name.at"
    "$build/quellbrook-pace-report" "$build/show" "$work/$name.at" "$work/$name.$way.raw" >"$work/report" ||
        { echo "FAIL the report by the $way: $(cat "$work/report")"; exit 1; }
    echo "-- heard by the $way"
    cat "$work/report"
    awk -v late="${QB_PICTURE_LATE_MS:-0}" -f "$here/../measure/offset_split.awk" "$work/$name.at" "$work/$name.heard" |
        tee "$work/split.$way"
    cp "$work/report" "$work/report.$way"
    first=$(sed -n 's/^first screen *\([-0-9.]*\) ms.*/\1/p' "$work/report")
    median=$(sed -n 's/^offset (ms).*median \([-0-9.]*\),.*/\1/p' "$work/report")
    awk -v f="${first:-none}" 'BEGIN { exit !(f != "none" && f > -200 && f < 200) }' ||
        { echo "FAIL by the $way the first screen came ${first:-never} ms after the first heard sound, not within 200"; failed=1; }
    awk -v m="${median:-none}" -v late="${QB_PICTURE_LATE_MS:-0}" 'BEGIN { exit !(m != "none" && m - late > -50 && m - late < 50) }' ||
        { echo "FAIL by the $way the median screen came ${median:-never} ms after its music, not within 50 of ${QB_PICTURE_LATE_MS:-0}"; failed=1; }
done
# The account is held to 15 ms plus its own wander beyond the arrival's,
# read in the same run by the player's clock against each: on two cores the
# server's account of 100-ms fragments wanders by 4.7 to 8.8 ms against the
# player's clock where arrival reads 0.6 to 4.4 (1st to 99th percentile,
# eighteen runs of the PipeWire cases under taskset -c 0,1 or 2,3), and
# that much more of its spread is the reading's; with cores to spare
# (taskset -c 4-14) both read 2.6 to 4.4. Arrival holds 15 ms everywhere.
clock_spread() { sed -n "s/^player's clock against the heard *spread \([-0-9.]*\).*/\1/p" "$work/split.$1"; }
own=$(awk -v c="$(clock_spread account)" -v a="$(clock_spread arrival)" \
    'BEGIN { print (c != "" && a != "" && c > a) ? c - a : 0 }')
for way in account arrival; do
    if [ "${QB_STEADY:-}" = yes ]; then
        limit=15
        [ $way = account ] && limit=$(awk -v o="$own" 'BEGIN { print 15 + o }')
        spread=$(sed -n 's/^offset (ms).*spread \([-0-9.]*\).*/\1/p' "$work/report.$way")
        over=$(sed -n 's/^intervals (ms) *over 50 ms \([0-9]*\) of.*/\1/p' "$work/report.$way")
        awk -v s="${spread:-none}" -v l="$limit" 'BEGIN { exit !(s != "none" && s <= l) }' ||
            { echo "FAIL by the $way the offset spread ${spread:-unread} ms from its 1st to its 99th percentile, not within $limit"; failed=1; }
        [ "${over:-none}" = 0 ] ||
            { echo "FAIL by the $way ${over:-an unread count of} intervals between screens were over 50 ms"; failed=1; }
    fi
done
exit $failed
