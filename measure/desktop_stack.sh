#!/bin/sh
# A desktop of its own for one command: Xvfb, weston on it (X11 backend, so
# it has a seat), XWayland, and a sound server playing into a null sink:
# PipeWire with wireplumber and pipewire-pulse, its graph at 44.1 kHz, or
# with QB_SOUND_SERVER=pulseaudio a PulseAudio server (QB_SOUND_SERVER=
# pipewire-48k: PipeWire at its own default rate, as desktops run it).
# Everything lives in a fresh runtime folder, is a child of this script, and
# is gone when the command ends.
#
#     measure/desktop_stack.sh COMMAND [ARGS...]
#
# The command sees WAYLAND_DISPLAY, DISPLAY (XWayland), XDG_RUNTIME_DIR,
# PULSE_SERVER, QB_SINK (the null sink; record QB_SINK.monitor) and
# QB_STACK (a scratch folder removed afterwards), QB_OUTPUT_DISPLAY, the
# Xvfb that shows weston's output (screenshots: xwd -root there), and
# QB_STACK_LOG, where every part writes what it says, and QB_SERVER_PIDS,
# the sound server's parts as NAME=PID words (pulseaudio; pipewire,
# wireplumber, pipewire-pulse), for a test that kills one. Exits 77 when a part is
# missing or does not come up, else with the command's status.
set -u
server=${QB_SOUND_SERVER:-pipewire}
case $server in
pipewire | pipewire-48k) needed="pipewire wireplumber pipewire-pulse" ;;
pulseaudio) needed=pulseaudio ;;
*) echo "desktop stack: QB_SOUND_SERVER=$server: pipewire, pipewire-48k or pulseaudio" >&2; exit 2 ;;
esac
for p in Xvfb weston dbus-daemon pactl $needed; do
    command -v "$p" >/dev/null 2>&1 || { echo "desktop stack: $p is not installed" >&2; exit 77; }
done
run=$(mktemp -d /tmp/qb-stack.XXXXXX)
chmod 700 "$run"
pids=""
# A part still running, not just waiting to be reaped.
running() {
    for p in $pids; do
        state=$(cut -d' ' -f3 "/proc/$p/stat" 2>/dev/null) || continue
        [ "$state" != Z ] && return 0
    done
    return 1
}
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    # weston now and then spends half a minute at full speed on its way
    # out; whatever has not gone after two seconds is made to.
    i=0
    while running && [ $i -lt 40 ]; do sleep 0.05; i=$((i + 1)); done
    for p in $pids; do kill -9 "$p" 2>/dev/null; done
    for p in $pids; do wait "$p" 2>/dev/null; done
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export QB_STACK_LOG="$run/log"
export XDG_RUNTIME_DIR="$run/runtime" XDG_CONFIG_HOME="$run/config" XDG_STATE_HOME="$run/state"
export XDG_DATA_HOME="$run/data" HOME="$run/home" QB_STACK="$run/scratch"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$HOME" "$QB_STACK"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER WAYLAND_DISPLAY PIPEWIRE_REMOTE SDL_VIDEODRIVER SDL_AUDIODRIVER

fail() { echo "desktop stack: $1" >&2; [ -f "$run/log" ] && tail -n 20 "$run/log" >&2; exit 77; }
wait_for() { # condition, what
    i=0
    while ! eval "$1" >/dev/null 2>&1; do
        i=$((i + 1)); [ $i -gt 200 ] && fail "$2 did not come up"; sleep 0.05
    done
}

# The music plays at 44.1 kHz, so the graph does too unless the desktop's
# own default is asked for: the sink's monitor then holds the very samples
# the program wrote.
if [ "$server" = pipewire ]; then
    cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/qb.conf" <<'CONF'
context.properties = { default.clock.rate = 44100 default.clock.allowed-rates = [ 44100 ] }
CONF
fi
Xvfb -displayfd 3 -screen 0 "${QB_STACK_SCREEN:-1920x1080x24}" -nolisten tcp 3>"$run/xdisplay" 2>>"$run/log" &
pids="$pids $!"
wait_for '[ -s "$run/xdisplay" ]' Xvfb
export QB_OUTPUT_DISPLAY=":$(cat "$run/xdisplay")"
# wireplumber wants a session bus; a private one, like everything here.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" >>"$run/log" 2>&1 &
pids="$pids $!"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
wait_for '[ -S "$XDG_RUNTIME_DIR/bus" ]' dbus-daemon
if [ "$server" = pulseaudio ]; then
    # The server alone, as a user session starts it, without the machine's
    # default script (which would look for sound cards) and without exiting
    # when idle; its sink is the null sink below.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no \
        -L module-native-protocol-unix -L module-always-sink >>"$run/log" 2>&1 &
    pids="$pids $!"
    QB_SERVER_PIDS="pulseaudio=$!"
else
    pipewire >>"$run/log" 2>&1 &
    pids="$pids $!"
    QB_SERVER_PIDS="pipewire=$!"
    wait_for '[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]' pipewire
    wireplumber >>"$run/log" 2>&1 &
    pids="$pids $!"
    QB_SERVER_PIDS="$QB_SERVER_PIDS wireplumber=$!"
    pipewire-pulse >>"$run/log" 2>&1 &
    pids="$pids $!"
    QB_SERVER_PIDS="$QB_SERVER_PIDS pipewire-pulse=$!"
fi
export QB_SERVER_PIDS
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
wait_for 'pactl info' "$server"
export QB_SINK=qb_sink
rate=44100
[ "$server" = pipewire-48k ] && rate=48000
pactl load-module module-null-sink sink_name=$QB_SINK rate=$rate channels=2 >/dev/null || fail "no null sink"
wait_for 'pactl list short sinks | grep -q $QB_SINK' "the null sink"
wait_for 'pactl set-default-sink $QB_SINK' "the session manager"

DISPLAY=$QB_OUTPUT_DISPLAY weston --backend=x11-backend.so --xwayland --socket=wayland-qb \
    --width="${QB_STACK_WIDTH:-1920}" --height="${QB_STACK_HEIGHT:-1080}" --idle-time=0 >>"$run/log" 2>&1 &
pids="$pids $!"
export WAYLAND_DISPLAY=wayland-qb
wait_for '[ -S "$XDG_RUNTIME_DIR/wayland-qb" ]' weston
# weston says which X display its XWayland listens on.
wait_for 'grep -q "xserver listening on display" "$run/log"' XWayland
DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$run/log" | tail -n 1)
export DISPLAY
"$@"
