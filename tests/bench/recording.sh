#!/bin/sh
# Recording benchmarks.
#
#   tests/bench/recording.sh [BUILD_DIR]
#
# 1. Converter throughput (bench_ntbusconverter): the bare loop that reads the
#    stream clock once per byte (the old way of stamping), the converter with
#    that per-byte clock, and the converter fed in blocks that reads the clock
#    only for the bytes whose stamp reaches a record.
# 2. CPU cost of recording at the logger's own rate, inside a private network
#    namespace: the simulator streams RATE bytes/s (default 300000) in pieces
#    of PIECE bytes (default 1460, a full TCP segment of the logger's; on the
#    namespace's loopback, with the link's MTU and Linux's TCP timestamps,
#    each travels as 1448 + 12 bytes, for the window and socat alike) for
#    RUN_SECONDS (default 20), into the real window (offscreen, in
#    bench_recording's own process) in raw mode, then in log mode, then into
#    `socat -u TCP-LISTEN:... OPEN:FILE,creat,trunc`; ROUNDS times (default 3),
#    interleaved so that all three see the same load. Prints each process's CPU
#    seconds (user + system, all threads) for the same feed and the ratios
#    raw/socat and log/raw for every round with the load average at its end,
#    then the spread over the rounds (min, median, max, and max/median, so one
#    costly round shows even when the medians agree) and the ratios of the
#    medians. A window run's figures end where the window starts building the
#    message box that tells of the end (a one-off cost of the window, printed
#    apart). The window's lines also give the queued calls into the GUI
#    thread (a block handed over from the receive thread would be one each),
#    the context switches, the minor page faults,
#    and by thread (the GUI thread, the disk sync worker "Thread (pooled)" and
#    the receive thread) the CPU time with its user and system parts and page
#    faults; the split comes from the kernel's clock-tick sampling, so it is
#    coarse for a thread that used only a few ticks. After every window and
#    socat run a "tcp:" line gives the namespace's TCP counters for that run
#    (segments in, and delayed ACKs, pruned or collapsed receive queues and
#    the like when there were any; needs nstat). Every file is checked
#    against the stream sent: raw and socat byte for byte, log record by
#    record.
# 3. Responsiveness, in each round after the CPU runs: raw and log once more
#    with a PROBE_MS timer (default 10; 0 skips this part) on the GUI thread,
#    whose worst lateness during the recording is printed with the CPU time;
#    periodic disk flushes, or anything else that holds the GUI thread, show
#    there. The probe's own wake-ups cost CPU (at 10 ms about as many as the
#    stream's segments), which is why part 2 runs without it.
# CONVERTER_MIB=0 skips part 1. Build with -DCMAKE_BUILD_TYPE=Release (or
# RelWithDebInfo) for meaningful figures; run on a machine as quiet as can be
# had; the load average is printed before and after.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
SIM=$BUILD/tools/kavel-logger-sim
CONV=$BUILD/tests/recording/bench_ntbusconverter
REC=$BUILD/tests/recording/bench_recording
for f in "$SIM" "$CONV" "$REC"; do
    [ -x "$f" ] || { echo "missing $f (build first)" >&2; exit 2; }
done
command -v socat >/dev/null || { echo "socat is needed (apt-get install socat)" >&2; exit 2; }

if [ "${CONVERTER_MIB:-64}" -gt 0 ]; then
    echo "== converter"
    "$CONV" "${CONVERTER_MIB:-64}"
fi

RATE=${RATE:-300000}
PIECE=${PIECE:-1460}
RUN_SECONDS=${RUN_SECONDS:-20}
ROUNDS=${ROUNDS:-3}
PROBE_MS=${PROBE_MS:-10}
BYTES=$((RATE * RUN_SECONDS))
echo "== recording at $RATE bytes/s in $PIECE-byte pieces, $BYTES bytes per run, $ROUNDS rounds"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$ROOT/tools/netns-run" env QT_QPA_PLATFORM=offscreen sh -eu -c '
SIM=$1; REC=$2; BYTES=$3; RATE=$4; PIECE=$5; ROUNDS=$6; PROBE_MS=$7
WORK=$(mktemp -d)
trap "rm -rf \"$WORK\"" EXIT
FEED="--data-rate $RATE --data-piece $PIECE --data-close-after $BYTES"

size() { wc -c <"$1" | tr -d " "; }
cpu() { sed -n "s/^$1: cpu \([0-9.]*\) .*/\1/p" "$2" | tail -1; }

# The TCP counters of the namespace over one run (both ends are in it): more
# segments than the stream has pieces, delayed or pruned receive queues show
# a run that went another way than the others. Nothing without nstat.
export NSTAT_HISTORY="$WORK/nstat"
tcp_start() { nstat -n 2>/dev/null || true; }
tcp_line() {
    nstat 2>/dev/null | awk "\$1 ~ /^(TcpInSegs|TcpRetransSegs|TcpExtDelayedACKs|TcpExtPruneCalled|TcpExtTCPRcvCollapsed|TcpExtTCPBacklogCoalesce|TcpExtTCPZeroWindowDrop)\$/ {
        line = line \" \" \$1 \" \" \$2 } END { if (line != \"\") print \"  tcp:\" line }" || true
}

# record MODE PROBE_MS: one recording through the window, the stream sent kept in sent.bin.
record() {
    rm -f "$WORK/sent.bin"
    "$SIM" $FEED --data-record "$WORK/sent.bin" 2>"$WORK/sim.log" &
    SIMPID=$!
    until grep -q "listening on" "$WORK/sim.log"; do sleep 0.05; done
    tcp_start
    "$REC" --mode $1 --bytes "$BYTES" --out "$WORK/rec.$1" --tick-ms $2 || true
    tcp_line
    kill $SIMPID; wait $SIMPID 2>/dev/null || true
}

ROUND=1
while [ $ROUND -le $ROUNDS ]; do
    for MODE in raw log; do
        record $MODE 0 >"$WORK/out.$MODE"
        cat "$WORK/out.$MODE"
        if [ $MODE = raw ]; then
            if cmp -s "$WORK/rec.raw" "$WORK/sent.bin"; then echo "  raw file identical to the stream sent"
            else echo "  raw file DIFFERS from the stream sent ($(size "$WORK/rec.raw") of $(size "$WORK/sent.bin") bytes)"; fi
        else
            printf "  "; "$REC" --check-log "$WORK/rec.log" --sent "$WORK/sent.bin" || true
        fi
        rm -f "$WORK/rec.$MODE"
    done

    rm -f "$WORK/sent.bin" "$WORK/socat.bin"
    "$REC" --measure -- socat -u TCP-LISTEN:7001,reuseaddr OPEN:"$WORK/socat.bin",creat,trunc >"$WORK/out.socat" &
    SOCATPID=$!
    until ss -ltn 2>/dev/null | grep -q ":7001 "; do sleep 0.05; done
    tcp_start
    "$SIM" $FEED --data-record "$WORK/sent.bin" --data-push 127.0.0.1:7001 2>"$WORK/sim.log"
    wait $SOCATPID || true
    tcp_line >>"$WORK/out.socat"
    cat "$WORK/out.socat"
    if cmp -s "$WORK/socat.bin" "$WORK/sent.bin"; then echo "  socat file identical to the stream sent"
    else echo "  socat file DIFFERS from the stream sent"; fi

    if [ "$PROBE_MS" -gt 0 ]; then
        for MODE in raw log; do
            echo "  with the $PROBE_MS ms probe:"
            record $MODE "$PROBE_MS" | sed "s/^/    /"
            rm -f "$WORK/rec.$MODE"
        done
    fi

    echo "$ROUND $(cpu socat "$WORK/out.socat") $(cpu "window raw" "$WORK/out.raw") $(cpu "window log" "$WORK/out.log") $(cut -d" " -f1 /proc/loadavg)" >>"$WORK/cpu"
    ROUND=$((ROUND + 1))
done

echo
awk "
function sort(v, n,    i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
}
function median(v, n) { sort(v, n); return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
# min / median / max of the rounds, and the max over the median: a round
# that cost several times the others shows here even when the medians agree.
function spread(name, v, n,    m) {
    m = median(v, n)
    printf \"  %-10s %7.3f %7.3f %7.3f   max/median %.2f\n\", name, v[1], m, v[n], (m > 0 ? v[n] / m : 0)
}
{ s[NR] = \$2; r[NR] = \$3; l[NR] = \$4; rs[NR] = \$3 / \$2; lr[NR] = \$4 / \$3; load[NR] = \$5
  printf \"round %d: load %.2f  CPU s  socat %.3f  window raw %.3f  window log %.3f   raw/socat %.2f  log/raw %.2f\n\", NR, \$5, \$2, \$3, \$4, rs[NR], lr[NR] }
END {
    ms = median(s, NR); mr = median(r, NR); ml = median(l, NR)
    printf \"spread over the %d rounds:\n  %-10s %7s %7s %7s\n\", NR, \"\", \"min\", \"median\", \"max\"
    spread(\"socat\", s, NR); spread(\"window raw\", r, NR); spread(\"window log\", l, NR)
    spread(\"raw/socat\", rs, NR); spread(\"log/raw\", lr, NR); spread(\"load\", load, NR)
    printf \"ratios of the medians:     raw/socat %.2f  log/raw %.2f\n\", mr / ms, ml / mr
}" "$WORK/cpu"
' netns-run "$SIM" "$REC" "$BYTES" "$RATE" "$PIECE" "$ROUNDS" "$PROBE_MS"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
