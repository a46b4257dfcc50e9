#!/bin/sh
# The paced player in step with what the sound server's listener hears, on
# the server of tests/desktop_stack.sh (QB_SOUND_SERVER: PipeWire or
# PulseAudio): SECONDS (default 20) of the show in a window, the sink's
# monitor recorded with the server's own account of when each part of it
# was heard (quellbrook-monitor-record), each presentation matched to its
# screen (quellbrook-pace-report). The first screen must come within 0.2 s
# of the first heard sound, and the median screen within 50 ms of its
# music.
#
#     tests/desktop_stack.sh tests/in_step_test.sh BUILD [SECONDS]
#
# QB_PICTURE_LATE_MS=MS holds every screen back that long behind its music
# (the paced player's switch for this): the known offset that the
# measurement must read back, within the same 50 ms. QB_KEEP=DIR keeps the
# recording, its timeline and the presentations there.
set -u
build=$(cd "$1" && pwd)
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/first_frame.sh"
work=$QB_STACK
name=in-step
"$build/quellbrook-monitor-record" "$QB_SINK.monitor" "$work/$name.raw" "$work/$name.heard" &
recorder=$!
sleep 0.5
(cd "$build/show" && LD_PRELOAD="$build/tests/libpresent_spy.so" QB_SPY_FILE="$work/$name.count" \
    QB_SPY_LOG="$work/$name.log" QB_PICTURE_LATE_MS="${QB_PICTURE_LATE_MS:-0}" \
    exec "$build/quellbrook-paced" --window >"$work/$name.out" 2>"$work/$name.err") &
player=$!
wait_for_first_frame "$work/$name.count" $player
sleep "$seconds"
kill -TERM $player 2>/dev/null
wait $player
status=$?
sleep 0.5
kill $recorder
wait $recorder 2>/dev/null
if [ $status -ne 0 ]; then
    echo "FAIL the player: status $status: $(head -c 300 "$work/$name.err")"
    exit 1
fi
awk -f "$here/../bench/heard_at.awk" "$work/$name.heard" "$work/$name.log" >"$work/$name.at"
"$build/quellbrook-pace-report" "$build/show" "$work/$name.at" "$work/$name.raw" >"$work/report" ||
    { echo "FAIL the report: $(cat "$work/report")"; exit 1; }
cat "$work/report"
[ -n "${QB_KEEP:-}" ] && cp "$work/$name".* "$QB_KEEP/"
first=$(sed -n 's/^first screen *\([-0-9.]*\) ms.*/\1/p' "$work/report")
median=$(sed -n 's/^offset (ms).*median \([-0-9.]*\),.*/\1/p' "$work/report")
failed=0
awk -v f="${first:-none}" 'BEGIN { exit !(f != "none" && f > -200 && f < 200) }' ||
    { echo "FAIL the first screen came ${first:-never} ms after the first heard sound, not within 200"; failed=1; }
awk -v m="${median:-none}" -v late="${QB_PICTURE_LATE_MS:-0}" 'BEGIN { exit !(m != "none" && m - late > -50 && m - late < 50) }' ||
    { echo "FAIL the median screen came ${median:-never} ms after its music, not within 50 of ${QB_PICTURE_LATE_MS:-0}"; failed=1; }
exit $failed
