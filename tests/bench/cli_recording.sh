#!/bin/sh
# Recording through the command-line tool against socat, in the same run.
#
#   tests/bench/cli_recording.sh [BYTES] [BUILD_DIR]
#
# Inside a private network namespace the simulator streams BYTES (default
# 128 MiB) of its generated NT bus stream as fast as it can and closes the
# data connection; `kavel-ntlog record --raw`, then `record --log`, then
# `socat -u TCP-LISTEN:...,reuseaddr OPEN:FILE,creat,trunc` receive it. Every
# run keeps a copy of what the simulator sent: the raw file and socat's are
# compared with it byte for byte, the log file record by record (with
# bench_recording --check-log, when it is built). Printed for each: the bytes
# lost (sent minus taken), the receiver's CPU time (user + system, from the
# shell's `times`) per MB (10^6 bytes) and the stream rate the simulator
# reached. Build with -DCMAKE_BUILD_TYPE=Release (or RelWithDebInfo) for
# meaningful figures, and run on an idle machine.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BYTES=${1:-134217728}
BUILD=${2:-$ROOT/build}
SIM=$BUILD/tools/kavel-logger-sim
TOOL=$BUILD/cli/kavel-ntlog
CHECK=$BUILD/tests/recording/bench_recording
for f in "$SIM" "$TOOL"; do
    [ -x "$f" ] || { echo "missing $f (build kavel-logger-sim and kavel-ntlog first)" >&2; exit 2; }
done
command -v socat >/dev/null || { echo "socat is needed (apt-get install socat)" >&2; exit 2; }
[ -x "$CHECK" ] || CHECK=""

echo "== kavel-ntlog record against socat, $BYTES bytes, as fast as the simulator can send"
exec "$ROOT/tools/netns-run" sh -eu -c '
SIM=$1; TOOL=$2; CHECK=$3; BYTES=$4
WORK=$(mktemp -d)
trap "rm -rf \"$WORK\"" EXIT

size() { wc -c <"$1" | tr -d " "; }
rate() { sed -n "s/.*(\([0-9.]*\) MB\/s).*/\1/p" "$1" | tail -1; }
# The CPU seconds (user + system) of the children of a subshell that ran
# only the receiver, from the second line of `times` ("0m1.23s 0m0.45s").
cpu() { tail -1 "$1" | awk "{ split(\$1, u, \"m\"); split(\$2, s, \"m\"); printf \"%.3f\", u[1] * 60 + u[2] + s[1] * 60 + s[2] }"; }
report() { # name, bytes taken, cpu file, simulator log, check text
    CPU=$(cpu "$3")
    awk -v n="$1" -v b="$BYTES" -v t="$2" -v c="$CPU" -v r="$(rate "$4")" -v k="$5" "BEGIN {
        printf \"%-16s lost %d bytes, CPU %.3f s = %.2f ms/MB, stream %s MB/s, %s\n\", n, b - t, c, c * 1000 / (t / 1e6), r, k }"
}

for MODE in raw log; do
    "$SIM" --data-rate 0 --data-close-after "$BYTES" --data-record "$WORK/sent-$MODE.bin" \
        --status-interval 200 2>"$WORK/sim-$MODE.log" &
    SIMPID=$!
    until grep -q "listening on" "$WORK/sim-$MODE.log"; do sleep 0.05; done
    # The logger closing the data connection ends the recording (status 6).
    ( "$TOOL" record --$MODE "$WORK/rec.$MODE" >/dev/null 2>"$WORK/tool-$MODE.log" || true; times >"$WORK/cpu-$MODE" )
    kill $SIMPID; wait $SIMPID 2>/dev/null || true
    TAKEN=$(sed -n "s/.*Took \([0-9]*\) bytes.*/\1/p" "$WORK/tool-$MODE.log")
    [ -n "$TAKEN" ] || { cat "$WORK/tool-$MODE.log" >&2; TAKEN=0; }
    if [ $MODE = raw ]; then
        if cmp -s "$WORK/rec.raw" "$WORK/sent-raw.bin"; then CHECKED="identical to the stream sent"
        else CHECKED="DIFFERS from the stream sent"; fi
    elif [ -n "$CHECK" ]; then
        CHECKED=$(QT_QPA_PLATFORM=offscreen "$CHECK" --check-log "$WORK/rec.log" --sent "$WORK/sent-log.bin" 2>&1 | tail -1 || true)
    else
        CHECKED="records not checked (build bench_recording)"
    fi
    report "kavel-ntlog $MODE" "$TAKEN" "$WORK/cpu-$MODE" "$WORK/sim-$MODE.log" "$CHECKED"
    rm -f "$WORK/rec.$MODE" "$WORK/sent-$MODE.bin"
done

( socat -u TCP-LISTEN:7001,reuseaddr OPEN:"$WORK/socat.bin",creat,trunc; times >"$WORK/cpu-socat" ) &
SOCATPID=$!
sleep 0.2
"$SIM" --data-rate 0 --data-close-after "$BYTES" --data-record "$WORK/sent-socat.bin" \
    --data-push 127.0.0.1:7001 2>"$WORK/sim-socat.log"
wait $SOCATPID
if cmp -s "$WORK/socat.bin" "$WORK/sent-socat.bin"; then CHECKED="identical to the stream sent"
else CHECKED="DIFFERS from the stream sent"; fi
report "socat" "$(size "$WORK/socat.bin")" "$WORK/cpu-socat" "$WORK/sim-socat.log" "$CHECKED"
' netns-run "$SIM" "$TOOL" "$CHECK" "$BYTES"
