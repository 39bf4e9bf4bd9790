#!/bin/sh
# screenshot.sh [--windows EXE] OUT.png [SIMULATOR-OPTION...]
#
# Runs the application against the logger simulator under a virtual X server
# (Xvfb), all inside a private network namespace, and writes a PNG picture of
# the main window. Simulator options pass through (see kavel-logger-sim
# --help); SCREENSHOT_DELAY (seconds, default 3) is how long the window runs
# before the picture is taken, time enough to connect and ask the version.
#
# --windows EXE takes the picture of the Windows program EXE (the deployed
# kavel-nt-logger.exe, e.g. build-windows/kavel-nt-logger-1.0-win64/
# kavel-nt-logger.exe) under Wine at 96 dpi, against the Windows simulator
# beside it, in a Wine prefix made for this run. Without it the Linux build
# in build/ (or $BUILD_DIR) is built as needed and used.
set -eu
usage="usage: tools/screenshot.sh [--windows EXE] OUT.png [SIMULATOR-OPTION...]"
windows_exe=""
if [ "${1:-}" = --windows ]; then
    [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
    windows_exe=$(realpath "$2")
    shift 2
    [ -f "$windows_exe" ] || { echo "screenshot.sh: no such program: $windows_exe" >&2; exit 2; }
fi
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
out=$(realpath -m "$1")
shift
cd "$(dirname "$0")/.."
if [ -n "$windows_exe" ]; then
    app=$windows_exe
    simulator=$(dirname "$windows_exe")/kavel-logger-sim.exe
    runner=wine
else
    BUILD_TARGETS="kavel-nt-logger kavel-logger-sim" tools/setup.sh
    BUILD_DIR=${BUILD_DIR:-build}
    app=$BUILD_DIR/app/kavel-nt-logger
    simulator=$BUILD_DIR/tools/kavel-logger-sim
    runner=""
fi

exec tools/netns-run sh -eu -c '
    out=$1 app=$2 simulator=$3 runner=$4 delay=$5
    shift 5
    . tools/windows/wine-session.sh
    work=$(mktemp -d)
    simulator_pid="" app_pid=""
    trap "kill \$app_pid \$simulator_pid \$xvfb 2>/dev/null; wine_session_end; rm -rf \"\$work\"" EXIT

    if [ -n "$runner" ]; then
        # Its own X server, a fresh Wine prefix and wineserver -k at the end.
        wine_session_start "$work"
        xvfb=""
    else
        display_and_pid=$(tools/start-xvfb "$work" -screen 0 1024x768x24)
        xvfb=${display_and_pid#* }
        export DISPLAY="${display_and_pid% *}"
    fi

    $runner "$simulator" "$@" 2>"$work/simulator.log" &
    simulator_pid=$!
    $runner "$app" >"$work/app.log" 2>&1 &
    app_pid=$!

    wait_for_window "KAVEL NT Logger" 120 || { cat "$work/app.log" >&2; exit 1; }
    sleep "$delay"
    import -window "KAVEL NT Logger" "$out"
    echo "Wrote $out"
' screenshot "$out" "$app" "$simulator" "$runner" "${SCREENSHOT_DELAY:-3}" "$@"
