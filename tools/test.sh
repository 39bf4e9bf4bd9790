#!/bin/sh
# Sets up, builds and runs the whole test suite. Every test runs in a private
# network namespace of its own (tools/netns-run), so nothing reaches a network.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cd "$BUILD_DIR"
ctest -j2 --output-on-failure "$@"
