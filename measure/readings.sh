# Sourced by the scripts that read when the sound server's listener heard
# what (tests/in_step_test.sh, measure/measure_desktop.sh): two independent
# readings of what the sink plays, recorded at once, and a plain client of
# the server whose own clock each must place at about 0. On PulseAudio the
# server's account and arrival, both of the monitor in 5-ms fragments (its
# account of 100-ms ones puts what is heard 40 ms early), and a libpulse
# client. On PipeWire, whose whole graph would run at the short period a
# recorder of short fragments asks for, the account of 100-ms fragments and
# arrival on the graph's own blocks (quellbrook-graph-record), and a client
# of PipeWire's own API (its pulse server's clock for a client wanders).
# QB_READING overrides the account's recorder options. Needs build and work.
#
#     . measure/readings.sh
#     readings_built || exit 77            # says which program is missing
#     start_readings NAME                  # NAME.account(.raw), NAME.arrival(.raw)
#     ... play ...
#     stop_readings
#     start_plain_client "$work/control.log"; ...; kill $client
case ${QB_SOUND_SERVER:-pipewire} in
pulseaudio) account="--fragment 5" graph= ;;
*) account="" graph=yes ;;
esac
account=${QB_READING-$account}

readings_built() {
    for program in ${graph:+graph-record graph-client}; do
        [ -x "$build/quellbrook-$program" ] || { echo "quellbrook-$program was not built (no libpipewire-0.3-dev)"; return 1; }
    done
}

# PIPEWIRE_DEBUG is for the server's log: PipeWire's own clients would
# print theirs on the terminal.
start_readings() {
    # shellcheck disable=SC2086 # the options are words
    "$build/quellbrook-monitor-record" $account "$QB_SINK.monitor" "$work/$1.account.raw" "$work/$1.account" &
    account_reader=$!
    if [ -n "$graph" ]; then
        env -u PIPEWIRE_DEBUG "$build/quellbrook-graph-record" "$QB_SINK" "$work/$1.arrival.raw" "$work/$1.arrival" &
    else
        "$build/quellbrook-monitor-record" --fragment 5 --uncorrected "$QB_SINK.monitor" "$work/$1.arrival.raw" "$work/$1.arrival" &
    fi
    arrival_reader=$!
    sleep 0.5
}

stop_readings() {
    kill "$account_reader" "$arrival_reader"
    wait "$account_reader" "$arrival_reader" 2>/dev/null || true
}

# The plain client's tone, its clock logged to $1; its pid in client.
start_plain_client() {
    if [ -n "$graph" ]; then
        env -u PIPEWIRE_DEBUG "$build/quellbrook-graph-client" "$1" &
    else
        "$build/quellbrook-plain-client" --buffer 100 "$1" &
    fi
    client=$!
}
