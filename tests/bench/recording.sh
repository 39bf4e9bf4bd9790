#!/bin/sh
# Recording benchmarks.
#
#   tests/bench/recording.sh [BYTES] [BUILD_DIR]
#
# 1. Converter throughput against a bare loop that only reads the stream
#    clock once per byte (bench_ntbusconverter).
# 2. End-to-end recording through the real window (offscreen) inside a
#    private network namespace: the simulator streams BYTES (default 128 MiB)
#    of its generated NT bus stream as fast as it can, into the window in raw
#    mode, then in log mode, then into `socat -u TCP-LISTEN:...,reuseaddr
#    OPEN:FILE,creat,trunc`. Every run keeps a copy of what the simulator
#    sent; the raw file and socat's are compared with it byte for byte, the
#    log file record by record. Rates are the simulator's own sending rates,
#    measured the same way for all three.
# RATE=<bytes per second> limits the simulator's rate (default 0: as fast as
# it can), to see the window's responsiveness at a given stream rate.
# Build with -DCMAKE_BUILD_TYPE=Release for meaningful figures.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BYTES=${1:-134217728}
BUILD=${2:-$ROOT/build}
SIM=$BUILD/tools/kavel-logger-sim
CONV=$BUILD/tests/recording/bench_ntbusconverter
REC=$BUILD/tests/recording/bench_recording
for f in "$SIM" "$CONV" "$REC"; do
    [ -x "$f" ] || { echo "missing $f (build first)" >&2; exit 2; }
done
command -v socat >/dev/null || { echo "socat is needed (apt-get install socat)" >&2; exit 2; }

echo "== converter"
"$CONV" 64

echo "== end to end, $BYTES bytes, rate ${RATE:-0} (0: as fast as possible)"
exec "$ROOT/tools/netns-run" env QT_QPA_PLATFORM=offscreen sh -eu -c '
SIM=$1; REC=$2; BYTES=$3; RATE=$4
WORK=$(mktemp -d)
trap "rm -rf \"$WORK\"" EXIT

rate() { sed -n "s/.*(\([0-9.]*\) MB\/s).*/\1/p" "$1" | tail -1; }
size() { wc -c <"$1" | tr -d " "; }

for MODE in raw log; do
    "$SIM" --data-rate "$RATE" --data-close-after "$BYTES" --data-record "$WORK/sent-$MODE.bin" \
        --status-interval 200 2>"$WORK/sim-$MODE.log" &
    SIMPID=$!
    until grep -q "listening on" "$WORK/sim-$MODE.log"; do sleep 0.05; done
    "$REC" --mode $MODE --bytes "$BYTES" --out "$WORK/rec.$MODE" || true
    kill $SIMPID; wait $SIMPID 2>/dev/null || true
done
if cmp -s "$WORK/rec.raw" "$WORK/sent-raw.bin"; then RAWCHECK="identical to the stream sent"
else RAWCHECK="DIFFERS from the stream sent"; fi
echo "raw: file $(size "$WORK/rec.raw") bytes, lost $((BYTES - $(size "$WORK/rec.raw"))), $RAWCHECK"
"$REC" --check-log "$WORK/rec.log" --sent "$WORK/sent-log.bin" || true
rm -f "$WORK/rec.raw" "$WORK/rec.log" "$WORK/sent-raw.bin" "$WORK/sent-log.bin"

socat -u TCP-LISTEN:7001,reuseaddr OPEN:"$WORK/socat.bin",creat,trunc &
SOCATPID=$!
sleep 0.2
"$SIM" --data-rate "$RATE" --data-close-after "$BYTES" --data-record "$WORK/sent-socat.bin" \
    --data-push 127.0.0.1:7001 2>"$WORK/sim-socat.log"
wait $SOCATPID
if cmp -s "$WORK/socat.bin" "$WORK/sent-socat.bin"; then SOCATCHECK="identical"; else SOCATCHECK="DIFFERS"; fi
echo "socat: file $(size "$WORK/socat.bin") bytes, $SOCATCHECK"

RAW=$(rate "$WORK/sim-raw.log"); LOG=$(rate "$WORK/sim-log.log"); SOCAT=$(rate "$WORK/sim-socat.log")
echo "stream rate (simulator side): window raw $RAW MB/s, window log $LOG MB/s, socat $SOCAT MB/s"
awk -v a="$RAW" -v l="$LOG" -v b="$SOCAT" "BEGIN { if (b > 0) printf \"ratio raw/socat: %.2f, log/socat: %.2f\n\", a / b, l / b }"
' netns-run "$SIM" "$REC" "$BYTES" "${RATE:-0}"
