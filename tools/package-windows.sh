#!/bin/sh
# Builds the Windows packages on this Debian machine, in one command:
#   build-windows/kavel-nt-logger-VERSION-win64.msi   the installer (per machine)
#   build-windows/kavel-nt-logger-VERSION-win64.zip   the same files, to unpack and run
# It installs what is missing (tools/windows/install-packages.sh), builds Qt
# for Windows once or reuses it (tools/windows/build-qt.sh; the first build
# takes about 35 minutes on two cores), cross-builds the four programs
# (Release) into build-windows/ (or $BUILD_DIR), and deploys them with the Qt
# libraries and plugins and the MinGW runtime they load. A later run reuses
# the cached Qt and rebuilds only what changed.
#
# tools/windows/check-package.sh installs and tries the result under Wine.
set -eu
cd "$(dirname "$0")/.."
SOURCE_DIR=$(pwd)
BUILD_DIR=${BUILD_DIR:-build-windows}
MINGW=x86_64-w64-mingw32

tools/windows/install-packages.sh
QT_PREFIX=$(tools/windows/build-qt.sh | tail -n1)

. tools/windows/cross-env.sh
echo "== Configuring $BUILD_DIR (Windows, Release, Qt in $QT_PREFIX)"
# shellcheck disable=SC2086
cross_configure "$BUILD_DIR" "$QT_PREFIX" -DKAVEL_BUILD_TESTS=OFF ${CMAKE_ARGS:-}
echo "== Building the programs in $BUILD_DIR"
cmake --build "$BUILD_DIR" -j"$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
name=kavel-nt-logger-$version-win64
stage=$BUILD_DIR/$name
echo "== Deploying into $stage"
rm -rf "$stage"
mkdir -p "$stage/plugins/platforms" "$stage/plugins/styles"
while read -r program; do
    cp "$program" "$stage/"
done <"$BUILD_DIR/windows-programs.txt"
cp "$QT_PREFIX/plugins/platforms/qwindows.dll" "$stage/plugins/platforms/"
cp "$QT_PREFIX/plugins/styles/qwindowsvistastyle.dll" "$stage/plugins/styles/"
# Without it Qt would look for its plugins in the folder it was built into.
printf '[Paths]\nPlugins = plugins\n' >"$stage/qt.conf"

# The libraries the programs and plugins load, and the ones those load: from
# the cross-built Qt and the MinGW runtime. What Windows itself provides
# (Wine has a copy of each) stays out; anything else missing is an error.
runtime_dirs="$QT_PREFIX/bin $(ls -d /usr/lib/gcc/$MINGW/*-posix) /usr/$MINGW/lib"
windows_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
find_dll() {
    for dir in $runtime_dirs; do
        found=$(find "$dir" -maxdepth 1 -iname "$1" -print -quit)
        [ -z "$found" ] || { echo "$found"; return 0; }
    done
    return 1
}
pending=$(find "$stage" -iname '*.exe' -o -iname '*.dll')
while [ -n "$pending" ]; do
    next=""
    for file in $pending; do
        for dll in $($MINGW-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
            [ -z "$(find "$stage" -maxdepth 1 -iname "$dll")" ] || continue
            if source=$(find_dll "$dll"); then
                cp "$source" "$stage/"
                next="$next $stage/$(basename "$source")"
            elif [ -z "$(find "$windows_dlls" -maxdepth 1 -iname "$dll")" ]; then
                echo "package-windows: $file needs $dll, which is neither in the Qt" \
                     "build, the MinGW runtime nor part of Windows" >&2
                exit 1
            fi
        done
    done
    pending=$next
done
find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -exec $MINGW-strip --strip-unneeded {} +

msi=$name.msi
zip=$name.zip
echo "== Making $BUILD_DIR/$msi (wixl)"
rm -f "$BUILD_DIR/$zip"
tools/windows/make-msi.sh "$stage" "$version" "$BUILD_DIR/$msi"
echo "== Making $BUILD_DIR/$zip"
(cd "$BUILD_DIR" && zip -q -r -9 -X "$zip" "$name")

size() { du -sk "$1" | cut -f1; }
echo "Wrote $BUILD_DIR/$msi ($(size "$BUILD_DIR/$msi") kB) and $BUILD_DIR/$zip ($(size "$BUILD_DIR/$zip") kB);" \
     "$(find "$stage" -type f | wc -l) files, $(size "$stage") kB unpacked."
