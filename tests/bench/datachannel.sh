#!/bin/sh
# Data channel receive throughput against socat, side by side in one run.
#
#   tests/bench/datachannel.sh [BYTES] [BUILD_DIR]
#
# Inside a private network namespace, the logger simulator streams a counter
# pattern as fast as it can (BYTES, default 256 MiB), first to the
# application's DataSocket (bench_datachannel: its block sink writes every
# block to a file on the receive thread, as a raw recording does), then to
# `socat -u TCP-LISTEN:...,reuseaddr OPEN:FILE,creat,trunc` with socat's
# default options. Both files are checked byte for byte. Build with
# -DCMAKE_BUILD_TYPE=Release for meaningful figures. The figures move with the
# machine's load; run it a few times.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BYTES=${1:-268435456}
BUILD=${2:-$ROOT/build}
SIM=$BUILD/tools/kavel-logger-sim
BENCH=$BUILD/tests/link/bench_datachannel
for f in "$SIM" "$BENCH"; do
    [ -x "$f" ] || { echo "missing $f (build first)" >&2; exit 2; }
done
command -v socat >/dev/null || { echo "socat is needed (apt-get install socat)" >&2; exit 2; }

exec "$ROOT/tools/netns-run" sh -eu -c '
SIM=$1; BENCH=$2; BYTES=$3
WORK=$(mktemp -d)
trap "rm -rf \"$WORK\"" EXIT

# Sender-side rate, as the simulator reports it at the end of the stream.
rate() { sed -n "s/.*(\([0-9.]*\) MB\/s).*/\1/p" "$1" | tail -1; }

# 1. DataSocket.
"$SIM" --data-counter --data-rate 0 --data-close-after "$BYTES" 2>"$WORK/sim1.log" &
SIMPID=$!
until grep -q "listening on" "$WORK/sim1.log"; do sleep 0.05; done
"$BENCH" --bytes "$BYTES" --out "$WORK/datasocket.bin" | tee "$WORK/bench.out" || true
kill $SIMPID; wait $SIMPID 2>/dev/null || true
DS_RATE=$(rate "$WORK/sim1.log")
rm -f "$WORK/datasocket.bin"

# 2. socat receiving the same stream.
socat -u TCP-LISTEN:7001,reuseaddr OPEN:"$WORK/socat.bin",creat,trunc &
SOCATPID=$!
sleep 0.2
"$SIM" --data-counter --data-rate 0 --data-close-after "$BYTES" --data-push 127.0.0.1:7001 2>"$WORK/sim2.log"
wait $SOCATPID
SOCAT_RATE=$(rate "$WORK/sim2.log")
"$BENCH" --bytes "$BYTES" --check "$WORK/socat.bin" || true

echo "stream rate (simulator side): DataSocket $DS_RATE MB/s, socat $SOCAT_RATE MB/s"
awk -v a="$DS_RATE" -v b="$SOCAT_RATE" "BEGIN { if (b > 0) printf \"ratio DataSocket/socat: %.2f\n\", a / b }"
' netns-run "$SIM" "$BENCH" "$BYTES"
