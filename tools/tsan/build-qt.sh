#!/bin/sh
# Builds Qt 5 for this machine with ThreadSanitizer (-sanitize thread), once,
# from Debian's own qtbase source package (the Qt the Linux build uses), and
# installs it into a cache folder outside the repository. A later run reuses
# it while the key (Qt version + configure options) is the same.
#
# Why: a race detector sees the locks and atomics of the code it instruments
# only. Over Debian's uninstrumented Qt it cannot see QMutex, the event
# loop's queues or QThread's start and end, and reports races that are none.
# Qt built with -sanitize thread annotates its own locks for the detector.
#
# Only QtCore, QtNetwork and QtTest: the core layers, the command-line tool,
# the simulator and their tests need no more. The GUI modules would double
# the build (docs/developing.md, "Figures"); the window's tests run in the
# other stages.
#
#   KAVEL_TSAN_QT_CACHE   the cache folder (default ~/.cache/kavel-tsan-qt)
#
# Prints the install folder (the prefix to hand to CMake) as its last line.
# Needs: build-essential, perl, dpkg-dev (apt-get source) and a deb-src entry
# (tools/windows/install-packages.sh writes one).
set -eu
cd "$(dirname "$0")/../.."

CACHE=${KAVEL_TSAN_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavel-tsan-qt}
QT_SOURCE_VERSION=$(dpkg-query -W -f='${Version}' qtbase5-dev 2>/dev/null || true)
if [ -z "$QT_SOURCE_VERSION" ]; then
    QT_SOURCE_VERSION=$(apt-cache policy qtbase5-dev | sed -n 's/^ *Candidate: //p')
fi
[ -n "$QT_SOURCE_VERSION" ] && [ "$QT_SOURCE_VERSION" != "(none)" ] || {
    echo "tsan build-qt: cannot tell which qtbase5 version Debian ships" >&2; exit 1; }

# No GUI, no D-Bus, ICU, GLib, OpenSSL, SQL, XML or concurrent: what the
# programs under test do not use only lengthens the build. Qt's bundled PCRE
# and zlib, so nothing else needs to be instrumented.
CONFIGURE_OPTIONS="-release -shared -opensource -confirm-license -nomake examples -nomake tests
 -sanitize thread -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-glib -no-openssl
 -no-feature-sql -no-feature-xml -no-feature-concurrent -no-libudev -no-journald -no-zstd
 -qt-zlib -qt-pcre"
OPTIONS_LINE=$(echo $CONFIGURE_OPTIONS)
KEY="qtbase-$QT_SOURCE_VERSION-$(printf '%s' "$OPTIONS_LINE" | sha256sum | cut -c1-12)"
PREFIX="$CACHE/$KEY"

# One build of a key at a time: a second run waits for the first and then
# reuses its result.
mkdir -p "$CACHE"
exec 9>"$CACHE/$KEY.lock"
if ! flock -n 9; then
    echo "== Another run is building this Qt into $PREFIX; waiting for it to end" >&2
    flock 9
fi
if [ -f "$PREFIX/.complete" ]; then
    echo "== Reusing the Qt built with ThreadSanitizer in $PREFIX" >&2
    echo "$PREFIX"
    exit 0
fi

echo "== Building Qt $QT_SOURCE_VERSION with ThreadSanitizer into $PREFIX" >&2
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
# shellcheck disable=SC2086
MAKEFLAGS="-j$(nproc)" "$WORK/src/configure" -prefix "$PREFIX" $CONFIGURE_OPTIONS >"$LOG" 2>&1 || {
    tail -40 "$LOG" >&2; echo "tsan build-qt: configure failed; see $LOG" >&2; exit 1; }

echo "== Compiling on $(nproc) cores; a line with the count of compiled files every 30 s" >&2
make -j"$(nproc)" >>"$LOG" 2>&1 &
MAKE_PID=$!
START=$(date +%s)
while kill -0 "$MAKE_PID" 2>/dev/null; do
    sleep 30
    objects=$(find "$WORK/build" -name '*.o' 2>/dev/null | wc -l)
    echo "   $(( ($(date +%s) - START) / 60 )) min: $objects objects compiled" >&2
done
wait "$MAKE_PID" || { tail -40 "$LOG" >&2; echo "tsan build-qt: the build failed; see $LOG" >&2; exit 1; }
echo "== Installing" >&2
make install >>"$LOG" 2>&1 || { tail -40 "$LOG" >&2; echo "tsan build-qt: install failed" >&2; exit 1; }
printf '%s\n%s\n' "$QT_SOURCE_VERSION" "$OPTIONS_LINE" >"$PREFIX/.complete"
cd "$CACHE"
rm -rf "$WORK"
echo "== Qt with ThreadSanitizer is in $PREFIX" >&2
echo "$PREFIX"
