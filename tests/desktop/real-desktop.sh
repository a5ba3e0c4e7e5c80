#!/usr/bin/env bash
# Runs a command on a desktop of its own, as a user's program meets one: an X server (Xvfb)
# of the given size, a window manager (openbox) that decorates, places and maximizes
# windows, and a sound server (PulseAudio) whose only sink is a null sink, so what a
# program plays can be recorded from the sink's monitor. Everything lives in a private
# folder and ends with the command; nothing of the machine's own desktop or sound is used.
#
# A null sink left to itself is unlike a user's sink: while nothing asks it for a latency it
# mixes up to two seconds ahead, and when a stream then comes and asks for less, it takes none
# of that back (a user's sink takes back what it mixed ahead; the server itself takes back no
# more than the new stream's latency). The stream is heard only once those seconds have
# passed: its client sees the server take its first periods and then nothing. A listener on
# the monitor that asks for 20 ms for the whole run keeps the null sink that short, so a new
# stream is heard at once as on a user's sink; it records nothing and mixes nothing in.
#
#   real-desktop.sh [--screen WxH[xD]] -- COMMAND [ARG...]
#
# The command sees DISPLAY, PULSE_SERVER (and a client configuration that never spawns a
# server of its own), WL_TEST_SINK (the null sink's name; its monitor is
# "$WL_TEST_SINK.monitor"), WL_TEST_SINK_RATE and WL_REAL_DESKTOP=1.
set -u

screen=1920x1080x24
while [ $# -gt 0 ]; do
    case "$1" in
        --screen) screen="$2"; shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--screen WxH] -- COMMAND [ARG...]" >&2; exit 2; }
case "$screen" in *x*x*) ;; *) screen="${screen}x24" ;; esac

for tool in Xvfb xauth mcookie openbox wmctrl pulseaudio pactl pacat; do
    command -v "$tool" >/dev/null || { echo "real-desktop: $tool is not installed" >&2; exit 2; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/wl-desktop.XXXXXX") || exit 2
xvfb_pid=
wm_pid=
pulse_pid=
listener_pid=
cleanup() {
    for pid in $wm_pid $listener_pid $pulse_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null
    done
    for pid in $wm_pid $listener_pid $pulse_pid $xvfb_pid; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# --- the X server: it picks a free display itself (-displayfd), so runs side by side never
# meet on one; it takes every cookie of the authority file, whose entry for the display is
# added once its number is known.
export XAUTHORITY="$root/Xauthority"
cookie=$(mcookie)
xauth -q -f "$XAUTHORITY" add ":0" . "$cookie" 2>/dev/null
# -noreset: without it the server resets whenever its last client leaves (a probe below, say),
# and a client that connects meanwhile, the window manager on a loaded machine, is refused.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -auth "$XAUTHORITY" 3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 200); do
    n=$(cat "$root/display" 2>/dev/null)
    if [ -n "$n" ]; then display=":$n"; break; fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$display" ] || { echo "real-desktop: no X display could be started" >&2; cat "$root/xvfb.log" >&2; exit 2; }
xauth -q -f "$XAUTHORITY" add "$display" . "$cookie"
export DISPLAY="$display"

# --- the window manager, ready once it answers as one; started again should it end before.
mkdir -p "$root/home/.config/openbox"
for _ in 1 2 3; do
    HOME="$root/home" openbox --sm-disable >>"$root/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 400); do
        wmctrl -m >/dev/null 2>&1 && break 2
        kill -0 "$wm_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
done
wmctrl -m >/dev/null 2>&1 || { echo "real-desktop: openbox did not start" >&2; cat "$root/openbox.log" >&2; exit 2; }

# --- the sound server: one null sink at the rate the tests' files use, float like the program.
export WL_TEST_SINK=wl_test_sink
export WL_TEST_SINK_RATE=48000
mkdir -p "$root/pulse" "$root/pulse-state"
cat >"$root/pulse/default.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$root/pulse/native
load-module module-null-sink sink_name=$WL_TEST_SINK rate=$WL_TEST_SINK_RATE channels=2 format=float32le sink_properties=device.description=Wavelark-test-sink
set-default-sink $WL_TEST_SINK
EOF
cat >"$root/pulse/client.conf" <<EOF
autospawn = no
EOF
export PULSE_RUNTIME_PATH="$root/pulse"
export PULSE_STATE_PATH="$root/pulse-state"
export PULSE_CLIENTCONFIG="$root/pulse/client.conf"
export PULSE_SERVER="unix:$root/pulse/native"
export PULSE_COOKIE="$root/pulse/cookie"
XDG_RUNTIME_DIR="$root/pulse" HOME="$root/home" \
    pulseaudio -n --daemonize=no --use-pid-file=no --disallow-exit --exit-idle-time=-1 --high-priority=yes --realtime=yes \
    --log-target=stderr --log-level=error \
    --file="$root/pulse/default.pa" >"$root/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.05
done
pactl info >/dev/null 2>&1 || { echo "real-desktop: the sound server did not start" >&2; cat "$root/pulse.log" >&2; exit 2; }

# --- the listener that keeps the null sink's latency short (see the top). What the sink mixed
# ahead before it came is dropped by suspending and resuming the sink; it is ready once the
# sink holds no more than the listener asks.
pacat --record --device="$WL_TEST_SINK.monitor" --raw --format=float32le --rate=$WL_TEST_SINK_RATE --channels=2 \
    --latency-msec=20 --client-name=wl-latency-listener /dev/null >"$root/listener.log" 2>&1 &
listener_pid=$!
sink_latency_us() {
    LC_ALL=C pactl list sinks | sed -n 's/^[[:space:]]*Latency: \([0-9]*\) usec, configured \([0-9]*\) usec.*/\1 \2/p' | head -1
}
short=
for _ in $(seq 200); do
    read -r held configured <<<"$(sink_latency_us)"
    if [ -n "${configured:-}" ] && [ "$configured" -le 50000 ]; then
        pactl suspend-sink "$WL_TEST_SINK" 1 && pactl suspend-sink "$WL_TEST_SINK" 0
        read -r held configured <<<"$(sink_latency_us)"
        if [ -n "${held:-}" ] && [ "$held" -le 50000 ]; then short=1; break; fi
    fi
    kill -0 "$listener_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$short" ] || { echo "real-desktop: the null sink's latency could not be kept short" >&2; pactl list sinks >&2; cat "$root/listener.log" >&2; exit 2; }

export WL_REAL_DESKTOP=1
"$@"
rc=$?
exit $rc
