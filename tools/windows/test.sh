#!/bin/sh
# The Windows test suite in one command: cross-builds the tests for Windows
# (in build-windows-tests/, with the MinGW-w64 toolchain and the Qt for
# Windows that tools/windows/build-qt.sh builds once into its cache) and runs
# them with ctest under Wine, all in ONE private network namespace
# (tools/netns-run) with a fresh Wine prefix of the run's own.
#
#   tools/windows/test.sh [CTEST ARGUMENT...]     e.g. -R '^test_dumpcommand$'
#
#   BUILD_DIR   the build folder (default build-windows-tests)
#
# Wine makes its programs' sockets in the wineserver process, so the
# wineserver starts inside the namespace and none is left running: it is
# ended before and after the run, inside, and any left over is ended here.
set -eu
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build-windows-tests}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac

for tool in cmake ctest wine wineserver wineboot x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "test.sh: $tool is missing; install the Windows build's packages first" \
             "(tools/windows/install-packages.sh)" >&2; exit 2; }
done

QT_PREFIX=$(tools/windows/build-qt.sh | tail -n 1)
[ -d "$QT_PREFIX" ] || { echo "test.sh: no Qt for Windows (tools/windows/build-qt.sh said \"$QT_PREFIX\")" >&2; exit 2; }

. tools/windows/cross-env.sh
echo "== Building the Windows tests in $BUILD_DIR" >&2
cross_configure "$BUILD_DIR" "$QT_PREFIX" -DKAVEL_WITH_MANUAL_PAGES=OFF -DKAVEL_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" -j"$(nproc)"

# A fresh prefix (and home, so that nothing of the user's is touched) for the run.
WINE_HOME=$BUILD_DIR/wine
rm -rf "$WINE_HOME"
mkdir -p "$WINE_HOME/home"
export WINE_HOME WINEPREFIX="$WINE_HOME/prefix"
LOG=$BUILD_DIR/wine-tests.log
JUNIT=$BUILD_DIR/wine-tests.xml
STATUS=$BUILD_DIR/wine-tests.status
rm -f "$LOG" "$JUNIT" "$STATUS"

# Ends what is left of this prefix's wineserver, should the namespace have
# ended without the `wineserver -k` inside (a killed run): the wineserver of
# a prefix works in Wine's server folder named after the prefix's device and
# inode, and nothing else does.
end_leftover_wineserver() {
    [ -d "$WINEPREFIX" ] || return 0
    server_dir=$(stat -c '/tmp/.wine-%u/server-%D-' "$WINEPREFIX" 2>/dev/null || true)
    [ -n "$server_dir" ] || return 0
    server_dir=$server_dir$(printf '%x' "$(stat -c %i "$WINEPREFIX")")
    for cwd in /proc/[0-9]*/cwd; do
        [ "$(readlink "$cwd" 2>/dev/null)" = "$server_dir" ] || continue
        pid=${cwd#/proc/}
        pid=${pid%/cwd}
        echo "test.sh: ending the run's leftover wineserver (process $pid)" >&2
        kill "$pid" 2>/dev/null || true
    done
}
trap end_leftover_wineserver EXIT
trap 'exit 130' INT TERM

echo "== Running the Windows tests under Wine (log: $LOG)" >&2
START=$(date +%s)
tools/netns-run sh -c '
    build=$1 junit=$2 status=$3
    shift 3
    . tools/windows/cross-env.sh
    # Qt programs draw offscreen; Wine itself needs no display.
    unset DISPLAY WAYLAND_DISPLAY
    trap "wineserver -k 2>/dev/null || true" EXIT
    wine_prefix_start "$WINEPREFIX" "$WINE_HOME/home"
    cd "$build"
    # One test at a time: they share the namespace and the logger'"'"'s ports.
    ctest --output-on-failure --output-junit "$junit" "$@"
    echo $? >"$status"
' test.sh "$BUILD_DIR" "$JUNIT" "$STATUS" "$@" 2>&1 | tee "$LOG" || true
END=$(date +%s)
status=$(cat "$STATUS" 2>/dev/null || echo 1)

echo "== Summary" >&2
grep -E "tests passed|Total Test time" "$LOG" >&2 || echo "ctest did not finish; see $LOG" >&2
grep -E "^ *[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT|Exception|Subprocess aborted)\)" "$LOG" >&2 || true
if [ -f "$JUNIT" ]; then
    # Qt Test's own line for each skipped function or row, with the reason.
    echo "Skipped under Wine: $(grep -c 'SKIP   :' "$JUNIT" || true) test functions or rows, for these reasons:" >&2
    grep -o 'SKIP   : .*' "$JUNIT" | sed 's/&[a-z]*;//g' |
        grep -o '\(Windows has\|Windows does\|on Windows\|a Windows program\).*' | sort | uniq -c | sort -rn >&2 || true
fi
echo "Wall time: $((END - START)) s (Wine set-up and ctest)" >&2
exit "$status"
