#!/bin/sh
# Installs what is missing, builds, and starts the KAVEL NT Logger application.
#
# On the logger's Wi-Fi network (this machine has an address in 172.16.0.0/24
# with that prefix length, see tools/on-logger-network) the application talks
# to the real logger. Anywhere else it runs, together
# with the logger simulator, inside a private network namespace
# (tools/netns-run), so it shows a connected logger and sends nothing to any
# real network. The simulator ends when the application is closed.
set -eu
cd "$(dirname "$0")/.."
BUILD_TARGETS="kavel-nt-logger kavel-logger-sim" tools/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No desktop display here: run tools/start.sh from a desktop session" \
         "(tools/screenshot.sh takes a picture of the window without one)." >&2
    exit 1
fi
app="$BUILD_DIR/app/kavel-nt-logger"
simulator="$BUILD_DIR/tools/kavel-logger-sim"

if tools/on-logger-network; then
    echo "On the logger's network: starting against the real logger at 172.16.0.1."
    exec "$app" "$@"
fi

echo "No logger network here: starting with the logger simulator in a private network namespace."

# A display reached over TCP (ssh -X gives localhost:10 and the like) cannot be
# seen from inside the namespace, which has a loopback of its own. Relay it
# through a Unix socket in a private folder: socat outside listens on the
# socket and connects to the display; socat inside listens on the namespace's
# loopback port and connects to the socket. (Local displays ":0" work as they
# are: the X server's socket in /tmp/.X11-unix is reached by its path.)
relay_dir=""
outside_relay=""
cleanup() {
    [ -z "$outside_relay" ] || kill "$outside_relay" 2>/dev/null || true
    [ -z "$relay_dir" ] || rm -rf "$relay_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

display_port=""
case "${DISPLAY:-}" in
    localhost:* | 127.0.0.1:*)
        number=${DISPLAY#*:}
        number=${number%%.*}
        display_port=$((6000 + number))
        relay_dir=$(mktemp -d)
        socat "UNIX-LISTEN:$relay_dir/display,fork" "TCP:127.0.0.1:$display_port" &
        outside_relay=$!
        ;;
esac

tools/netns-run sh -c '
    app=$1 simulator=$2 relay_dir=$3 display_port=$4
    shift 4
    if [ -n "$display_port" ]; then
        while [ ! -S "$relay_dir/display" ]; do sleep 0.1; done
        socat "TCP-LISTEN:$display_port,bind=127.0.0.1,reuseaddr,fork" "UNIX-CONNECT:$relay_dir/display" &
        relay=$!
        # The application must not look for the display before it is there.
        listening=":$(printf "%04X" "$display_port") 00000000:0000 0A"
        until grep -q "$listening" /proc/net/tcp; do sleep 0.1; done
    fi
    simulator_log=$(mktemp)
    "$simulator" 2>"$simulator_log" &
    simulator_pid=$!
    trap "kill \$simulator_pid \${relay:-} 2>/dev/null; rm -f \"\$simulator_log\"" EXIT
    trap "exit 130" INT
    trap "exit 143" TERM
    # Start the window only once the simulator listens: a refused first
    # attempt would leave the window waiting for its next one, 5 s later.
    until grep -q "listening on" "$simulator_log"; do
        if ! kill -0 "$simulator_pid" 2>/dev/null; then
            cat "$simulator_log" >&2
            exit 1
        fi
        sleep 0.05
    done
    "$app" "$@"
' start "$app" "$simulator" "$relay_dir" "$display_port" "$@"
