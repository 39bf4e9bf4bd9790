#!/bin/sh
# Throughput of `kavel-ntlog dump`, text and --csv, on a generated log file.
#
#   tests/bench/dump.sh [MEGABYTES] [BUILD_DIR]     (default 100 MB, 10^6 bytes)
#
# bench_makelog writes the file (a random NT bus stream through the
# converter); each form is then timed three times with its output going to
# /dev/null, and the rate is the file's size over the wall-clock time of the
# best run. Run on an idle machine, built with -DCMAKE_BUILD_TYPE=Release for
# meaningful figures (RelWithDebInfo is close). dump opens no socket; it runs
# inside tools/netns-run all the same, like every program of the project.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
MB=${1:-100}
BUILD=${2:-$ROOT/build}
TOOL=$BUILD/cli/kavel-ntlog
MAKELOG=$BUILD/tests/cli/bench_makelog
for f in "$TOOL" "$MAKELOG"; do
    [ -x "$f" ] || { echo "missing $f (build kavel-ntlog and bench_makelog first)" >&2; exit 2; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
LOG=$WORK/bench.log
SIZE=$("$MAKELOG" "$LOG" "$MB")
echo "log file: $SIZE bytes"

now() { date +%s.%N; }
for FORM in text csv; do
    OPT=""
    [ "$FORM" = csv ] && OPT="--csv"
    BEST=""
    for RUN in 1 2 3; do
        START=$(now)
        # shellcheck disable=SC2086
        "$ROOT/tools/netns-run" "$TOOL" dump $OPT "$LOG" >/dev/null 2>"$WORK/err"
        END=$(now)
        SECONDS_TAKEN=$(awk -v a="$START" -v b="$END" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$BEST" ] || awk -v s="$SECONDS_TAKEN" -v b="$BEST" 'BEGIN { exit !(s < b) }'; then
            BEST=$SECONDS_TAKEN
        fi
    done
    # shellcheck disable=SC2086
    OUTSIZE=$("$ROOT/tools/netns-run" "$TOOL" dump $OPT "$LOG" 2>/dev/null | wc -c | tr -d ' ')
    awk -v form="$FORM" -v s="$BEST" -v n="$SIZE" -v o="$OUTSIZE" 'BEGIN {
        printf "dump %-4s  %.3f s  %7.1f MB/s of log  (%.1f MB of output, %.1f MB/s)\n", form, s, n / s / 1e6, o / 1e6, o / s / 1e6 }'
    tail -1 "$WORK/err"
done
