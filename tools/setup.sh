#!/bin/sh
# Installs what the application, its tests and its tools need on Debian 12
# (only what is missing), then configures and builds into build/ (or $BUILD_DIR).
set -eu
cd "$(dirname "$0")/.."

PACKAGES="build-essential cmake qtbase5-dev qtbase5-dev-tools fonts-dejavu-core \
  iproute2 util-linux xvfb xauth x11-apps x11-utils imagemagick socat"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_ARGS:-} >/dev/null
# BUILD_TARGETS (optional, space-separated) builds just those targets.
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
