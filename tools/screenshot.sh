#!/bin/sh
# screenshot.sh OUT.png [SIMULATOR-OPTION...]
#
# Runs the application against the logger simulator under a virtual X server
# (Xvfb), all inside a private network namespace, and writes a PNG picture of
# the main window. Simulator options pass through (see kavel-logger-sim
# --help); SCREENSHOT_DELAY (seconds, default 3) is how long the window runs
# before the picture is taken, time enough to connect and ask the version.
set -eu
[ $# -ge 1 ] || { echo "usage: tools/screenshot.sh OUT.png [SIMULATOR-OPTION...]" >&2; exit 2; }
out=$(realpath -m "$1")
shift
cd "$(dirname "$0")/.."
BUILD_TARGETS="kavel-nt-logger kavel-logger-sim" tools/setup.sh
BUILD_DIR=${BUILD_DIR:-build}

exec tools/netns-run sh -eu -c '
    out=$1 build=$2 delay=$3
    shift 3
    work=$(mktemp -d)
    xvfb="" simulator="" app=""
    trap "kill \$app \$simulator \$xvfb 2>/dev/null; rm -rf \"\$work\"" EXIT

    display_and_pid=$(tools/start-xvfb "$work" -screen 0 1024x768x24)
    xvfb=${display_and_pid#* }
    export DISPLAY="${display_and_pid% *}"

    "$build/tools/kavel-logger-sim" "$@" 2>"$work/simulator.log" &
    simulator=$!
    "$build/app/kavel-nt-logger" >"$work/app.log" 2>&1 &
    app=$!

    tries=0
    until xwininfo -name "KAVEL NT Logger" >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || { cat "$work/app.log" >&2; echo "the window did not appear" >&2; exit 1; }
        sleep 0.1
    done
    sleep "$delay"
    import -window "KAVEL NT Logger" "$out"
    echo "Wrote $out"
' screenshot "$out" "$BUILD_DIR" "${SCREENSHOT_DELAY:-3}" "$@"
