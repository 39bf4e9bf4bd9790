#!/bin/sh
# Runs the suite under ThreadSanitizer: builds Qt with the race detector once
# (tools/tsan/build-qt.sh, cached outside the repository), then the project
# against it in build-tsan/ (or $BUILD_DIR) without the window (that Qt has no
# GUI modules), then every test with ctest. Exit status 0 only when every
# test passed and no program reported a race, a lock-order inversion or
# another thread error.
#
# Each report is written to a file of its own (TSAN_OPTIONS' log_path) as well
# as ending its program (halt_on_error), so a report in a child process the
# test started, the tool or the simulator, is caught even where the test does
# not look at the child's status. The reports are printed at the end.
#
#   tools/test-tsan.sh                 everything
#   tools/test-tsan.sh -R datasocket   ctest's options, as for tools/test.sh
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SETUP_INSTALL_ONLY=1 tools/setup.sh
# The Qt source comes from Debian's archive: the deb-src entry and the
# package tools that the Windows build installs are the same.
tools/windows/install-packages.sh >/dev/null

QT_PREFIX=$(tools/tsan/build-qt.sh | tail -1)
BUILD_DIR=${BUILD_DIR:-build-tsan}
echo "== Configuring $BUILD_DIR (ThreadSanitizer, Qt in $QT_PREFIX)"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVEL_TSAN=ON -DKAVEL_WINDOW=OFF \
    -DCMAKE_PREFIX_PATH="$QT_PREFIX" -DQT_DIR="$QT_PREFIX/lib/cmake/Qt5" \
    -DQt5_DIR="$QT_PREFIX/lib/cmake/Qt5" >/dev/null
grep -q "^Qt5Core_DIR:PATH=$QT_PREFIX/" "$BUILD_DIR/CMakeCache.txt" || {
    echo "test-tsan: $BUILD_DIR did not take the Qt in $QT_PREFIX" >&2; exit 1; }
echo "== Building in $BUILD_DIR"
cmake --build "$BUILD_DIR" -j"$(nproc)"

REPORTS="$ROOT/$BUILD_DIR/tsan-reports"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
# second_deadlock_stack: both stacks of a lock-order inversion.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 log_path=$REPORTS/report"
status=0
(cd "$BUILD_DIR" && ctest -j2 --output-on-failure "$@") || status=$?
if [ -n "$(ls -A "$REPORTS")" ]; then
    for report in "$REPORTS"/*; do
        echo "== ThreadSanitizer: $report"
        cat "$report"
    done
    echo "test-tsan: ThreadSanitizer reported $(ls "$REPORTS" | wc -l) time(s); see above" >&2
    [ "$status" -ne 0 ] || status=1
fi
[ "$status" -eq 0 ] && echo "== No test failed and ThreadSanitizer reported nothing"
exit "$status"
