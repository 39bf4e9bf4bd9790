#!/bin/sh
# Firmware update benchmark: a 1 MiB update against the simulator on loopback
# next to the floor of plain 1040-byte round trips, and once with 5% of the
# chunks lost. Runs inside a private network namespace. Usage:
#   tests/bench/ota.sh [BUILD_DIR] [MEBIBYTES] [RUNS] [LOSS_PERCENT]
# A Release build gives the honest figures:
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release -j2
set -eu
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
shift || true
[ -x "$BUILD/tests/firmware/bench_ota" ] || cmake --build "$BUILD" --target bench_ota kavel-logger-sim
exec tools/netns-run env KAVEL_SIMULATOR="$PWD/$BUILD/tools/kavel-logger-sim" "$BUILD/tests/firmware/bench_ota" "$@"
