#!/bin/sh
# Builds the Debian package: installs what is missing, makes a Release build in
# build-release/ (or $BUILD_DIR) with Debian's hardening flags, and runs
# cpack -G DEB there. KAVEL_QT_VERSION=6 packages the Qt 6 build instead.
#   tools/package.sh
#   sudo apt install ./build-release/kavel-nt-logger_*.deb
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
export BUILD_DIR

# dpkg-dev brings dpkg-shlibdeps (dependencies) and dpkg-buildflags; CPack
# picks the programs whose libraries dpkg-shlibdeps reads with file.
EXTRA_PACKAGES="dpkg-dev file ${EXTRA_PACKAGES:-}" SETUP_INSTALL_ONLY=1 tools/setup.sh

# Read by CMake when it first configures the folder.
# Less -Wdate-time: the window's build banner shows the build time by design.
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS | sed 's/-Wdate-time//') $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
BUILD_TYPE=Release CMAKE_ARGS="-DKAVEL_BUILD_TESTS=OFF ${CMAKE_ARGS:-}" tools/setup.sh

echo "== Making the Debian package (cpack -G DEB)"
rm -f "$BUILD_DIR"/kavel-nt-logger_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD_DIR"/kavel-nt-logger_*.deb)
echo "Wrote $deb ($(du -k "$deb" | cut -f1) kB). Install it with: sudo apt install ./$deb"
