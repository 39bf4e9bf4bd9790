#!/bin/sh
# Builds Qt for 64-bit Windows with the MinGW-w64 cross compiler, once, from
# Debian's own qtbase source package (the same Qt 5 as the Linux build), and
# installs it into a cache folder outside the repository. A later run reuses
# it while the key (Qt version + configure options) is the same.
#
#   KAVEL_WINDOWS_QT_CACHE   the cache folder (default ~/.cache/kavel-windows-qt)
#
# Prints the install folder (the prefix to hand to CMake) as its last line.
# Beside Qt, in PREFIX/source/, it keeps the source package as fetched, the
# configure options, this script and the list of the files compiled
# (tools/windows/record-qt-source.sh): tools/package-windows.sh makes the
# packages' licence notices and the Qt source archive from them.
# Needs: g++-mingw-w64-x86-64-posix, dpkg-dev (apt-get source), the deb-src
# lines that tools/windows/install-packages.sh adds.
set -eu
cd "$(dirname "$0")/../.."
ROOT=$(pwd)

CACHE=${KAVEL_WINDOWS_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavel-windows-qt}
QT_SOURCE_VERSION=$(dpkg-query -W -f='${Version}' qtbase5-dev 2>/dev/null || true)
if [ -z "$QT_SOURCE_VERSION" ]; then
    QT_SOURCE_VERSION=$(apt-cache policy qtbase5-dev | sed -n 's/^ *Candidate: //p')
fi
[ -n "$QT_SOURCE_VERSION" ] && [ "$QT_SOURCE_VERSION" != "(none)" ] || {
    echo "build-qt: cannot tell which qtbase5 version Debian ships" >&2; exit 1; }

# Only what the programs use: no OpenGL, D-Bus, ICU, SQL, XML, OpenSSL;
# Qt's bundled copies of the PNG, regex and font libraries. Left out as
# well, since the first build is the longest part of a fresh CI run: the
# print support module, JPEG and GIF images, the graphics view framework,
# network bearer management and widgets no program shows (MDI areas, undo,
# calendars). Debian's source leaves out the tablet header that the Windows
# platform plugin includes, hence -no-feature-tabletevent.
CONFIGURE_OPTIONS="-xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
 -release -shared -opensource -confirm-license -nomake examples -nomake tests
 -no-opengl -no-dbus -no-icu -no-openssl -no-feature-sql -no-feature-xml
 -no-feature-concurrent -no-feature-tabletevent -no-direct2d -no-feature-vulkan
 -no-feature-printer -no-libjpeg -no-gif -no-feature-graphicsview
 -no-feature-bearermanagement -no-feature-mdiarea -no-feature-undocommand
 -no-feature-calendarwidget
 -qt-zlib -qt-libpng -qt-pcre -qt-freetype -qt-harfbuzz"
OPTIONS_LINE=$(echo $CONFIGURE_OPTIONS)
KEY="qtbase-$QT_SOURCE_VERSION-$(printf '%s' "$OPTIONS_LINE" | sha256sum | cut -c1-12)"
PREFIX="$CACHE/$KEY"

# One build of a key at a time: a second run waits for the first (which
# would otherwise see its folders removed) and then reuses its result.
mkdir -p "$CACHE"
exec 9>"$CACHE/$KEY.lock"
if ! flock -n 9; then
    echo "== Another run is building this Qt into $PREFIX; waiting for it to end" >&2
    flock 9
fi

if [ -f "$PREFIX/.complete" ] && [ -f "$PREFIX/source/compiled-sources.txt" ]; then
    echo "== Reusing the cross-built Qt in $PREFIX" >&2
    echo "$PREFIX"
    exit 0
fi
if [ -f "$PREFIX/.complete" ]; then
    echo "== The Qt in $PREFIX was built without the record of its source" >&2
    echo "   (PREFIX/source/) that the packages' notices need: building it again" >&2
fi

echo "== Building Qt $QT_SOURCE_VERSION for Windows into $PREFIX" >&2
echo "   The first build takes a while (docs/developing.md, \"Figures\"); later runs reuse it." >&2
WORK="$CACHE/work-$KEY"
rm -rf "$WORK" "$PREFIX"
mkdir -p "$WORK"
(
    cd "$WORK"
    echo "== Fetching the qtbase source (apt-get source qtbase-opensource-src=$QT_SOURCE_VERSION)" >&2
    apt-get source --download-only -qq "qtbase-opensource-src=$QT_SOURCE_VERSION" >&2
    dpkg-source -x qtbase-opensource-src_*.dsc src >/dev/null
)
mkdir -p "$WORK/build"
cd "$WORK/build"
LOG="$WORK/build.log"
echo "== Configuring (log: $LOG)" >&2
# configure builds qmake with a plain make: MAKEFLAGS lets it use every core.
# shellcheck disable=SC2086
MAKEFLAGS="-j$(nproc)" "$WORK/src/configure" -prefix "$PREFIX" $CONFIGURE_OPTIONS >"$LOG" 2>&1 || {
    tail -40 "$LOG" >&2; echo "build-qt: configure failed; see $LOG" >&2; exit 1; }

echo "== Compiling on $(nproc) cores; a line with the count of compiled files every 30 s" >&2
make -j"$(nproc)" >>"$LOG" 2>&1 &
MAKE_PID=$!
START=$(date +%s)
while kill -0 "$MAKE_PID" 2>/dev/null; do
    sleep 30
    objects=$(find "$WORK/build" -name '*.o' 2>/dev/null | wc -l)
    echo "   $(( ($(date +%s) - START) / 60 )) min: $objects objects compiled" >&2
done
wait "$MAKE_PID" || { tail -40 "$LOG" >&2; echo "build-qt: the build failed; see $LOG" >&2; exit 1; }
echo "== Installing" >&2
make install >>"$LOG" 2>&1 || { tail -40 "$LOG" >&2; echo "build-qt: install failed" >&2; exit 1; }
echo "== Keeping the source package and the record of the build in $PREFIX/source" >&2
"$ROOT/tools/windows/record-qt-source.sh" "$WORK" "$PREFIX" "$QT_SOURCE_VERSION" "$OPTIONS_LINE"
printf '%s\n%s\n' "$QT_SOURCE_VERSION" "$OPTIONS_LINE" >"$PREFIX/.complete"
cd "$CACHE"
rm -rf "$WORK"
echo "== Qt for Windows is in $PREFIX" >&2
echo "$PREFIX"
