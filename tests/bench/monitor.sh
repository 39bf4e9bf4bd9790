#!/bin/sh
# The monitor's cost beside record --log and socat, at the logger's rate.
#
#   tests/bench/monitor.sh [SECONDS] [RATE] [BUILD_DIR]
#
# Inside a private network namespace the simulator streams its lively NT bus
# stream (--data-lively, 2 % bad checksums) at RATE bytes per second
# (default 300000, about the logger's) in 1460-byte pieces as the logger
# sends them, and each receiver in turn takes it for SECONDS (default 20):
# `kavel-ntlog monitor` with its table on a pseudo-terminal of 110 x 32
# (script(1)), `monitor --json` into /dev/null, `monitor --record FILE.log`
# with the table, `record --log`, and socat (`-u TCP-LISTEN:... OPEN:FILE`).
# Printed for each: its CPU seconds (user + system, from the shell's
# `times` around that receiver alone) in those seconds, the bytes it took
# and the CPU time per MB. The difference between the monitor without a
# file and record --log is the table's and the statistics' share; run it at
# another RATE to see what grows with the stream. Build with
# -DCMAKE_BUILD_TYPE=Release (or RelWithDebInfo) and run on an idle machine.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SECONDS_EACH=${1:-20}
RATE=${2:-300000}
BUILD=${3:-$ROOT/build}
SIM=$BUILD/tools/kavel-logger-sim
TOOL=$BUILD/cli/kavel-ntlog
for f in "$SIM" "$TOOL"; do
    [ -x "$f" ] || { echo "missing $f (build kavel-logger-sim and kavel-ntlog first)" >&2; exit 2; }
done
command -v socat >/dev/null || { echo "socat is needed (apt-get install socat)" >&2; exit 2; }
command -v script >/dev/null || { echo "script is needed (apt-get install util-linux)" >&2; exit 2; }

echo "== kavel-ntlog monitor beside record --log and socat: $SECONDS_EACH s at $RATE bytes/s"
exec "$ROOT/tools/netns-run" sh -eu -c '
SIM=$1; TOOL=$2; SECONDS_EACH=$3; RATE=$4
WORK=$(mktemp -d)
trap "rm -rf \"$WORK\"" EXIT

# CPU seconds (user + system) of the children of the shell that wrote
# `times` into the file: its second line ("0m1.23s 0m0.45s").
cpu() { tail -1 "$1" | awk "{ split(\$1, u, \"m\"); split(\$2, s, \"m\"); printf \"%.3f\", u[1] * 60 + u[2] + s[1] * 60 + s[2] }"; }
report() { # name, cpu file, bytes taken
    awk -v n="$1" -v c="$(cpu "$2")" -v b="$3" -v s="$SECONDS_EACH" "BEGIN {
        printf \"%-28s CPU %6.3f s in %s s, took %9d bytes, %6.2f ms/MB\n\", n, c, s, b, (b > 0 ? c * 1000 / (b / 1e6) : 0) }"
}
startSimulator() {
    "$SIM" --data-lively --bad-checksums 2 --data-rate "$RATE" --data-piece 1460 --status-interval 1000 \
        2>"$WORK/sim.log" &
    SIMPID=$!
    until grep -q "listening on" "$WORK/sim.log" 2>/dev/null; do sleep 0.05; done
}
stopSimulator() { kill $SIMPID; wait $SIMPID 2>/dev/null || true; }
taken() { sed -n "s/.*Took \([0-9]*\) bytes.*/\1/p" "$1" | tail -1; }

# One run of the tool: NAME, whether its table needs a terminal, its arguments.
run() {
    NAME=$1; TERMINAL=$2; shift 2
    startSimulator
    rm -f "$WORK"/rec.*
    if [ "$TERMINAL" = yes ]; then
        # Only the tool under the inner shell: its `times` leaves script out.
        script -q -e -c "stty rows 32 cols 110; sh -c '\''\"\$0\" \"\$@\" 2>$WORK/tool.log; times >$WORK/cpu'\'' $TOOL $*" \
            /dev/null </dev/null >/dev/null || true
    else
        ( "$TOOL" "$@" >/dev/null 2>"$WORK/tool.log" || true; times >"$WORK/cpu" )
    fi
    stopSimulator
    report "$NAME" "$WORK/cpu" "$(taken "$WORK/tool.log")"
}

run "monitor (table)" yes monitor --duration "$SECONDS_EACH"
run "monitor --json" no monitor --json --duration "$SECONDS_EACH"
run "monitor --record (table)" yes monitor --record "$WORK/rec.log" --duration "$SECONDS_EACH"
run "record --log" no record --log "$WORK/rec.log" --duration "$SECONDS_EACH"

# socat takes what the simulator pushes for as long.
( timeout -s INT "$SECONDS_EACH" socat -u TCP-LISTEN:7001,reuseaddr OPEN:"$WORK/socat.bin",creat,trunc || true
  times >"$WORK/cpu-socat" ) &
SOCATPID=$!
sleep 0.2
"$SIM" --data-lively --bad-checksums 2 --data-rate "$RATE" --data-piece 1460 --data-push 127.0.0.1:7001 \
    2>"$WORK/sim-socat.log" &
PUSHPID=$!
wait $SOCATPID
kill $PUSHPID 2>/dev/null || true
wait $PUSHPID 2>/dev/null || true
report "socat" "$WORK/cpu-socat" "$(wc -c <"$WORK/socat.bin" | tr -d " ")"
' netns-run "$SIM" "$TOOL" "$SECONDS_EACH" "$RATE"
