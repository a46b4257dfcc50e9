#!/bin/sh
# The paced player in step before a pause and after its resume, on the
# server of measure/desktop_stack.sh (QB_SOUND_SERVER): SECONDS (default 20)
# of the show in a window, Space sent to it after PAUSE_AT seconds (8) and
# again PAUSE_FOR seconds (3) later, what the sink played recorded two ways
# at once as tests/in_step_test.sh records it. The presentations are split
# at the pause (the one gap between them of over a second), and from what
# was heard after it the pause's own silence is taken off (the longest run
# of zero frames after the first sound: the device paused plays nothing),
# so that each part's offsets are those of its screens against their
# music (quellbrook-pace-report), one line a reading and part.
#
#     measure/desktop_stack.sh sh measure/measure_resume.sh BUILD [SECONDS]
#
# QB_PICTURE_LATE_MS=MS holds every screen back that long behind its music:
# both parts must read it back. QB_KEEP=DIR keeps the run's files there.
set -u
build=$(cd "$1" && pwd)
seconds=${2:-20}
pause_at=${PAUSE_AT:-8}
pause_for=${PAUSE_FOR:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/first_frame.sh"
work=$QB_STACK
. "$here/readings.sh"
readings_built || { echo "skipped: $(readings_built)"; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "skipped: xdotool is not installed"; exit 77; }

name=resume
start_readings $name
(cd "$build/show" && LD_PRELOAD="$build/tests/libpresent_spy.so" QB_SPY_FILE="$work/$name.count" \
    QB_SPY_LOG="$work/$name.log" QB_PICTURE_LATE_MS="${QB_PICTURE_LATE_MS:-0}" \
    exec "$build/quellbrook-paced" --window >"$work/$name.out" 2>"$work/$name.err") &
player=$!
wait_for_first_frame "$work/$name.count" $player
window=$(xdotool search --sync --name Quellbrook | head -n 1)
sleep "$pause_at"
xdotool key --window "$window" space
sleep "$pause_for"
xdotool key --window "$window" space
sleep $((seconds - pause_at - pause_for))
kill -TERM $player 2>/dev/null
wait $player
sleep 0.5
stop_readings
[ -n "${QB_KEEP:-}" ] && cp "$work/$name".* "$QB_KEEP/"
for way in account arrival; do
    awk -f "$here/heard_at.awk" "$work/$name.$way" "$work/$name.log" >"$work/$name.at"
    # The longest run of frames of two zero samples after the first sound.
    silence=$(od -An -v -td2 -w4 "$work/$name.$way.raw" | awk '
        $1 != 0 || $2 != 0 { sounded = 1; run = 0; next }
        sounded { if (++run > longest) longest = run }
        END { print longest + 0 }')
    awk -v before="$work/$name.$way.before" -v after="$work/$name.$way.after" -v silence="$silence" '
        { line[NR] = $0; ns[NR] = $2; bytes[NR] = $4 }
        END {
            gap = 2
            for (i = 2; i <= NR; i++) if (ns[i] - ns[i - 1] > ns[gap] - ns[gap - 1]) gap = i
            if (ns[gap] - ns[gap - 1] < 1e9) { print "no pause in the presentations" > "/dev/stderr"; exit 1 }
            for (i = 1; i < gap; i++) print line[i] > before
            for (i = gap; i <= NR; i++) { split(line[i], f, " "); print f[1], f[2], f[3], f[4] - 4 * silence > after }
        }' "$work/$name.at" || exit 1
    for part in before after; do
        report=$("$build/quellbrook-pace-report" "$build/show" "$work/$name.$way.$part" "$work/$name.$way.raw") ||
            { echo "FAIL the report of $part the pause by the $way: $report"; exit 1; }
        echo "by the $way, $part the pause: $(echo "$report" | sed -n 's/^offset (ms) *//p')"
    done
    echo "by the $way: the pause's silence $silence frames"
done
