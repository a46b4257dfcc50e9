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
# First the reading itself is checked in the same stack: a plain client of
# the server (quellbrook-plain-client) plays a tone for a few seconds, and
# the same kind of recording must place the client's own clock, the
# server's answer to what is heard, within 20 ms. PulseAudio's account of
# a monitor recorded in 100-ms fragments puts that clock 40 ms early (130
# with the sound layer's 500-ms buffer), so there the monitor is read in
# 5-ms fragments (within 10 ms). PipeWire is read in 100-ms ones, since
# short fragments make its whole graph run at short periods; its pulse
# server's clock for a client wanders by tens of milliseconds from run to
# run and with the load, so there the check is reported, not held.
# QB_READING overrides the recorder's options.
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
case ${QB_SOUND_SERVER:-pipewire} in
pulseaudio) reading="--fragment 5" held=yes ;;
*) reading="" held= ;;
esac
reading=${QB_READING-$reading}

# shellcheck disable=SC2086 # the options are words
"$build/quellbrook-monitor-record" $reading "$QB_SINK.monitor" "$work/control.raw" "$work/control.heard" &
recorder=$!
sleep 0.5
"$build/quellbrook-plain-client" --buffer 100 "$work/control.log" &
client=$!
sleep 6
kill $client
wait $client
sleep 0.3
kill $recorder
wait $recorder 2>/dev/null
"$build/quellbrook-client-offset" "$work/control.raw" "$work/control.heard" "$work/control.log" >"$work/control" 2>&1 ||
    { echo "FAIL the plain client's run: $(cat "$work/control")"; exit 1; }
cat "$work/control"
control=$(sed -n 's/.*median \([-0-9.]*\),.*/\1/p' "$work/control")
[ -z "$held" ] || awk -v m="${control:-none}" 'BEGIN { exit !(m != "none" && m > -20 && m < 20) }' ||
    { echo "FAIL the recording places a plain client's own clock ${control:-nowhere} ms off, not within 20: it does not read what is heard"; exit 1; }
sleep 1

name=in-step
# shellcheck disable=SC2086
"$build/quellbrook-monitor-record" $reading "$QB_SINK.monitor" "$work/$name.raw" "$work/$name.heard" &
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
