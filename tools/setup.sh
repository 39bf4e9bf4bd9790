#!/bin/sh
# Installs what the application, its tests and its tools need on Debian 12
# (only what is missing), then configures and builds into build/ (or $BUILD_DIR).
#
# KAVEL_QT_VERSION=6 builds with Qt 6 instead of Qt 5 (use a build folder of
# its own, e.g. BUILD_DIR=build-qt6). EXTRA_PACKAGES names further Debian
# packages to install; SETUP_INSTALL_ONLY=1 stops after installing.
set -eu
cd "$(dirname "$0")/.."

QT_VERSION=${KAVEL_QT_VERSION:-5}
case "$QT_VERSION" in
    5) QT_PACKAGES="qtbase5-dev qtbase5-dev-tools" ;;
    6) QT_PACKAGES="qt6-base-dev qt6-base-dev-tools" ;;
    *) echo "KAVEL_QT_VERSION must be 5 or 6, not '$QT_VERSION'" >&2; exit 2 ;;
esac
# help2man: the build makes each program's manual page from its --help.
PACKAGES="build-essential cmake $QT_PACKAGES help2man fonts-dejavu-core \
  iproute2 util-linux xvfb xauth x11-apps x11-utils imagemagick socat ${EXTRA_PACKAGES:-}"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    echo "== Updating the package lists (apt-get update)"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
    echo "== Installing:$missing"
    # apt's own progress: what it downloads and each package it sets up.
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
    echo "== Installed what was missing"
fi
[ "${SETUP_INSTALL_ONLY:-0}" = 1 ] && exit 0

BUILD_DIR=${BUILD_DIR:-build}
echo "== Configuring $BUILD_DIR (Qt $QT_VERSION, ${BUILD_TYPE:-RelWithDebInfo})"
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    ${KAVEL_QT_VERSION:+-DKAVEL_QT_VERSION=$KAVEL_QT_VERSION} ${CMAKE_ARGS:-} >/dev/null
# BUILD_TARGETS (optional, space-separated) builds just those targets.
echo "== Building ${BUILD_TARGETS:-everything} in $BUILD_DIR"
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
