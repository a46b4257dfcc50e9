#!/bin/sh
# The paced player when its sound server goes away mid-show and comes back,
# on the server of measure/desktop_stack.sh (QB_SOUND_SERVER): QB_LOSE names
# the parts killed (SIGKILL) three seconds into the show and started again
# three seconds later: pulseaudio; pipewire-pulse alone; or all of PipeWire
# (pipewire,wireplumber,pipewire-pulse).
#
#     measure/desktop_stack.sh tests/server_lost_test.sh BUILD
#
# The player must say so in one line in its own name; its screens must go
# on at their pace through the silence (the spy's log: no gap between two
# presentations over 0.3 s, and about 30 a second; none over 0.5 s once the
# server is back); the music must be heard
# again within 2 s of the server answering, and in step: the recording of
# the new sink's monitor is placed in the music (quellbrook-music-at, the
# show's own time choosing where the music repeats itself), and
# each screen presented once the music is back must come within 50 ms of
# its music by the median. Then Ctrl-C (SIGINT, which the shell that runs
# the player in the background would have it ignore) must end the player,
# with status 0, within 0.5 s: the close waits 0.25 s for what the server
# holds, SDL's close of its output takes 50 to 70 ms, the rest is the frame
# loop and the process's exit (about 0.35 s in all, beside other tests'
# load). The player's lines are stamped as they come,
# so that the report says how soon after the server answered the player
# had its stream open again. QB_KEEP=DIR keeps the logs and the recording.
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../measure/first_frame.sh"
work=$QB_STACK
# The server's account of when the monitor's parts were heard, read as
# tests/in_step_test.sh reads it.
. "$here/../measure/readings.sh"
lose=$(echo "${QB_LOSE:-pulseaudio}" | tr , ' ')
failed=0
fail() {
    echo "FAIL $*"
    failed=1
}
# CLOCK_MONOTONIC, as the spy and the recorder log it.
mono_ns() { python3 -c 'import time; print(time.monotonic_ns())'; }

# The parts started again here, as desktop_stack.sh starts them; they end
# with the test.
restarted=""
cleanup() {
    for p in $restarted; do kill "$p" 2>/dev/null; done
    for p in $restarted; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT
start_part() {
    case $1 in
    pulseaudio)
        # With its null sink from the start, as a desktop's server comes
        # back with its card: a stream that came before the sink would be
        # moved onto it, and heard later for the move.
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no \
            -L module-native-protocol-unix -L "module-null-sink sink_name=$QB_SINK rate=44100 channels=2" \
            -L module-always-sink >>"$QB_STACK_LOG" 2>&1 & ;;
    pipewire)
        pipewire >>"$QB_STACK_LOG" 2>&1 &
        p=$!
        i=0
        while [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
        restarted="$restarted $p"
        return ;;
    *) "$1" >>"$QB_STACK_LOG" 2>&1 & ;;
    esac
    restarted="$restarted $!"
}

name=lost
# Each line the player says, on CLOCK_MONOTONIC as it comes.
mkfifo "$work/$name.said"
python3 -c '
import sys, time
with open(sys.argv[1], "w") as out:
    for line in sys.stdin:
        out.write("%d %s" % (time.monotonic_ns(), line))
        out.flush()
' "$work/$name.stamped" <"$work/$name.said" &
stamper=$!
(cd "$build/show" && LD_PRELOAD="$build/tests/libpresent_spy.so" QB_SPY_FILE="$work/$name.count" \
    QB_SPY_LOG="$work/$name.log" exec env --default-signal=INT "$build/quellbrook-paced" --window \
    >"$work/$name.out" 2>"$work/$name.said") &
player=$!
wait_for_first_frame "$work/$name.count" $player
sleep 3

lost_at=$(mono_ns)
for part in $lose; do
    for kv in $QB_SERVER_PIDS; do
        [ "${kv%%=*}" = "$part" ] && kill -KILL "${kv#*=}"
    done
done
sleep 3
# pipewire-pulse leaves its socket behind: the server answers when pactl
# says so, not when the socket is there.
for part in $lose; do start_part "$part"; done
i=0
while ! pactl info >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -gt 200 ] && { echo "FAIL the server did not come back"; exit 1; }
    sleep 0.02
done
pactl list short sinks | grep -q "$QB_SINK" ||
    pactl load-module module-null-sink sink_name="$QB_SINK" rate=44100 channels=2 >/dev/null
i=0
until pactl set-default-sink "$QB_SINK" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 200 ] && break; sleep 0.02
done
back_at=$(mono_ns)
# shellcheck disable=SC2086 # the options are words
"$build/quellbrook-monitor-record" $account "$QB_SINK.monitor" "$work/$name.raw" "$work/$name.heard" &
recorder=$!
case "$lose" in *pulseaudio*)
    # PulseAudio's null sink, made anew, renders two seconds of silence at
    # once, before any stream comes, and takes back no more of it than the
    # shortest latency a stream asks (its debug log: a rewind of 230 ms,
    # the server saying 1.4 s ahead of a stream 0.1 s old): any client's
    # stream that comes in those two seconds is heard two seconds after the
    # sink was made. Suspended and resumed once the recorder holds it at
    # short blocks, the sink's clock starts again from there, as a card's
    # does when a stream wakes it, and what is measured is the player's
    # return, not the null sink's first block.
    i=0
    until pactl list short source-outputs | grep -q .; do
        i=$((i + 1)); [ $i -gt 100 ] && break; sleep 0.02
    done
    pactl suspend-sink "$QB_SINK" 1 && pactl suspend-sink "$QB_SINK" 0 ;;
esac
sleep 4

# Ctrl-C and the player's end on one clock, in one process that waits on
# the player's pidfd: the start of a process to read the clock is not the
# player's time.
python3 -c '
import os, select, signal, sys, time
fd = os.pidfd_open(int(sys.argv[1]))
at = time.monotonic_ns()
os.kill(int(sys.argv[1]), signal.SIGINT)
select.select([fd], [], [], 30)
print(at, time.monotonic_ns())' $player >"$work/$name.ctrl-c"
wait $player
status=$?
read ctrl_c_at ended_at <"$work/$name.ctrl-c" || { ctrl_c_at=0 ended_at=0; fail "no reading of when Ctrl-C ended the player"; }
sleep 0.3
kill $recorder
wait $recorder 2>/dev/null
wait $stamper
# The pipe, which QB_KEEP's copy would wait on.
rm -f "$work/$name.said"
sed 's/^[0-9]* //' "$work/$name.stamped" >"$work/$name.err"
awk -v b="$back_at" '/answers again; the music plays on$/ {
    printf "the player had its stream open again %d ms after the server answered (below 0: while the test set its sink as the default)\n", ($1 - b) / 1e6; exit }' "$work/$name.stamped"

echo "lost ${lose}: Ctrl-C ended the player in $(( (ended_at - ctrl_c_at) / 1000000 )) ms, status $status"
[ $status -eq 0 ] || fail "the player's status: $status: $(head -c 300 "$work/$name.err")"
[ $((ended_at - ctrl_c_at)) -lt 500000000 ] || fail "Ctrl-C took $(( (ended_at - ctrl_c_at) / 1000000 )) ms to end the player, not under 0.5 s"
grep -q '^quellbrook-paced: the sound server at .* went away; playing on silent; the music comes back when the server does$' "$work/$name.err" ||
    fail "no word that the server went away: $(cat "$work/$name.err")"
grep -v '^quellbrook-paced: ' "$work/$name.err" | grep . && fail "lines not in the player's name"

# The picture through the silence, from the loss to the server's return.
awk -v from="$lost_at" -v to="$back_at" '
    $2 >= from && $2 <= to { if (last) { gap = $2 - last; if (gap > worst) worst = gap } n++; last = $2 }
    END { printf "%d %.0f %.3f\n", n, worst / 1e6, (to - from) / 1e9 }' "$work/$name.log" >"$work/$name.through"
read shown worst span <"$work/$name.through"
awk -v from="$back_at" -v to="$ctrl_c_at" '
    $2 >= from && $2 <= to { if (last) { gap = $2 - last; if (gap > worst) worst = gap } last = $2 }
    END { printf "%.0f\n", worst / 1e6 }' "$work/$name.log" >"$work/$name.after"
after=$(cat "$work/$name.after")
echo "after the server came back: the longest gap $after ms"
# A new stream's first hold is the server's to choose (PulseAudio's null
# sink holds over a second): the layer guesses it by the first stream's,
# and the picture may wait for the music for a moment where it guessed
# short, never for long.
[ "$after" -le 500 ] || fail "the picture stood still $after ms after the server came back, not at most 500"
echo "through the silence: $shown screens in $span s, the longest gap $worst ms"
awk -v n="$shown" -v w="$worst" -v s="$span" 'BEGIN { exit !(n >= 25 * s && w <= 300) }' ||
    fail "the picture did not go on through the silence: $shown screens in $span s, the longest gap $worst ms"

# The music again: where the recording starts in the music, when it was
# first heard, and each screen since against it.
if ! "$build/quellbrook-music-at" "$build/show/badboy.mod" "$work/$name.raw" >"$work/$name.at" 2>&1; then
    fail "the music heard after the server came back: $(cat "$work/$name.at")"
    [ -n "${QB_KEEP:-}" ] && cp "$work/$name".* "$QB_KEEP/"
    exit 1
fi
first=$(cut -d' ' -f1 "$work/$name.at")
# When it was heard: back from the first point of the timeline past it.
# A recording that begins in sound (the player was back before the
# recorder) says when at the latest.
heard_ns=$(awk -v f="$first" '$2 >= f { printf "%.0f\n", $1 - ($2 - f) / 44100 * 1e9; exit }' "$work/$name.heard")
# Where the music repeats itself, the place nearest the show's own time
# then: the clock runs in real time from the first screen, lost time and all.
shown_from=$(head -n 1 "$work/$name.log" | cut -d' ' -f2)
music=$(awk -v t=$(( (heard_ns - shown_from) / 1000 )) '{
    for (i = 2; i <= NF; i++) { d = $i - t * 0.0441; if (d < 0) d = -d; if (i == 2 || d < best) { best = d; at = $i } }
    print at }' "$work/$name.at")
echo "the music back $(( (heard_ns - back_at) / 1000000 )) ms after the server, at $(awk -v m="$music" 'BEGIN { printf "%.3f", m / 44100 }') s of it"
back_bound_ms=2000
[ $((heard_ns - back_at)) -le $((back_bound_ms * 1000000)) ] ||
    fail "the music came back $(( (heard_ns - back_at) / 1000000 )) ms after the server, not within $((back_bound_ms / 1000)) s"
# The timeline in the music's frames, and a file whose first sound is the
# music's frame 0, for the pace report: the offset of each screen presented
# from 0.5 s after the music came back is then its music's time less its own.
awk -v f="$first" -v m="$music" '$2 >= f { print $1, $2 - f + m }' "$work/$name.heard" >"$work/$name.music"
awk -v from=$((heard_ns + 500000000)) '$2 >= from' "$work/$name.log" >"$work/$name.since"
awk -f "$here/../measure/heard_at.awk" "$work/$name.music" "$work/$name.since" >"$work/$name.pos"
printf '\001\000\001\000' >"$work/$name.origin"
"$build/quellbrook-pace-report" "$build/show" "$work/$name.pos" "$work/$name.origin" >"$work/$name.report" ||
    { fail "the report: $(cat "$work/$name.report")"; exit 1; }
grep '^offset' "$work/$name.report"
median=$(sed -n 's/^offset (ms).*median \([-0-9.]*\),.*/\1/p' "$work/$name.report")
awk -v m="${median:-none}" 'BEGIN { exit !(m != "none" && m > -50 && m < 50) }' ||
    fail "once the music was back the median screen came ${median:-never} ms after its music, not within 50"
grep -q 'out of order [1-9]\|not the show.s [1-9]' "$work/$name.report" && fail "screens not the show's, or out of order"
[ -n "${QB_KEEP:-}" ] && cp "$work/$name".* "$QB_KEEP/"
exit $failed
