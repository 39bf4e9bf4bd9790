#!/bin/sh
# Builds the Windows packages on this Debian machine, in one command:
#   build-windows/kavel-nt-logger-VERSION-win64.msi   the installer (per machine)
#   build-windows/kavel-nt-logger-VERSION-win64.zip   the same files, to unpack and run
#   build-windows/kavel-nt-logger-VERSION-win64-qt-source.tar.xz
#       the source of the Qt they ship: Debian's source package as fetched,
#       the configure options and the script that built it
#   build-windows/SHA256SUMS                          the three files' checksums
# It installs what is missing (tools/windows/install-packages.sh), builds Qt
# for Windows once or reuses it (tools/windows/build-qt.sh; the first build's
# time: docs/developing.md, "Figures"), cross-builds the four programs
# (Release) into build-windows/ (or $BUILD_DIR), and deploys them with the Qt
# libraries and plugins and the MinGW runtime they load, the notices of that
# third-party software (THIRD-PARTY-NOTICES.txt, made from what is deployed)
# and the LGPL-3 and GPL-3 texts. A later run reuses the cached Qt and
# rebuilds only what changed.
#
# Signing: with KAVEL_SIGN_PFX naming a PKCS#12 file (its password in
# KAVEL_SIGN_PASSWORD) the four programs and then the installer are signed
# with osslsigncode, time-stamped by KAVEL_SIGN_TIMESTAMP_URL (an RFC 3161
# server) only when that is set; without KAVEL_SIGN_PFX they are unsigned.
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

# sign FILE...: signs each file in place (Authenticode, SHA-256).
signing=""
if [ -n "${KAVEL_SIGN_PFX:-}" ]; then
    [ -f "$KAVEL_SIGN_PFX" ] || { echo "package-windows: KAVEL_SIGN_PFX: no file $KAVEL_SIGN_PFX" >&2; exit 2; }
    command -v osslsigncode >/dev/null 2>&1 || {
        echo "package-windows: osslsigncode is missing (tools/windows/install-packages.sh installs it)" >&2; exit 2; }
    signing=$(mktemp -d)
    trap 'rm -rf "$signing"' EXIT
    # The password through a file only this user reads, not the command line.
    (umask 077 && printf '%s' "${KAVEL_SIGN_PASSWORD:-}" >"$signing/password")
fi
sign() {
    for file in "$@"; do
        # shellcheck disable=SC2086
        osslsigncode sign -pkcs12 "$KAVEL_SIGN_PFX" -readpass "$signing/password" -h sha256 \
            -n "KAVEL NT Logger" -i "http://kavel.example" \
            ${KAVEL_SIGN_TIMESTAMP_URL:+-ts "$KAVEL_SIGN_TIMESTAMP_URL"} \
            -in "$file" -out "$signing/signed" >"$signing/log" 2>&1 || {
            cat "$signing/log" >&2; echo "package-windows: cannot sign $file" >&2; exit 1; }
        mv "$signing/signed" "$file"
    done
}
if [ -n "$signing" ]; then
    echo "== Signing the programs with $KAVEL_SIGN_PFX${KAVEL_SIGN_TIMESTAMP_URL:+, time-stamped by $KAVEL_SIGN_TIMESTAMP_URL}"
    while read -r program; do
        sign "$stage/$(basename "$program")"
    done <"$BUILD_DIR/windows-programs.txt"
else
    echo "== Not signing: KAVEL_SIGN_PFX is not set. An unsigned build: Windows SmartScreen warns" \
         "before the installer runs, and the administrator's prompt says \"Publisher: Unknown\"."
fi

# The notices of the third-party software deployed, from the record of the
# Qt build (tools/windows/record-qt-source.sh) and Qt's source, unpacked
# from the kept source package: it must be the tree the build used.
qt_record=$QT_PREFIX/source
qt_source=$name-qt-source
qt_dsc=$(ls "$qt_record"/*.dsc)
echo "== Writing THIRD-PARTY-NOTICES.txt and the licence texts into $stage"
unpacked=$(mktemp -d)
dpkg-source --no-check -x "$qt_dsc" "$unpacked/src" >/dev/null
[ "$(tools/windows/record-qt-source.sh --tree-hash "$unpacked/src")" = "$(cat "$qt_record/tree.sha256")" ] || {
    rm -rf "$unpacked"
    echo "package-windows: dpkg-source -x of $qt_dsc does not give the tree Qt was built from" >&2
    exit 1; }
python3 tools/windows/third-party-notices.py write "$stage" "$QT_PREFIX" "$unpacked/src" \
    "$qt_source.tar.xz" "KAVEL NT Logger $version" || { rm -rf "$unpacked"; exit 1; }
rm -rf "$unpacked"

echo "== Making $BUILD_DIR/$qt_source.tar.xz"
rm -rf "${BUILD_DIR:?}/$qt_source"
mkdir "$BUILD_DIR/$qt_source"
cp "$qt_record"/* "$BUILD_DIR/$qt_source/"
{
    echo "The source of the Qt in $name (the installer and the zip)."
    echo
    (cd "$qt_record" && ls ./*.dsc ./*.tar.*) | sed 's|^\./|  |'
    echo "      Debian's qtbase source package as apt-get source fetched it; its"
    echo "      debian archive holds Debian's patches. \"dpkg-source -x $(basename "$qt_dsc") src\""
    echo "      gives the source tree the build used (tree.sha256: its hash, as"
    echo "      \"record-qt-source.sh --tree-hash src\" in the project's tools/windows/ prints it)."
    echo "  configure-options.txt   how it was configured"
    echo "  build-qt.sh             the script that fetched and built it"
    echo "  compiled-sources.txt    the files the build compiled for Windows"
} | sed 's/$/\r/' >"$BUILD_DIR/$qt_source/README.txt"
# The archives inside are compressed already.
(cd "$BUILD_DIR" && XZ_OPT=-0 tar --sort=name --owner=0 --group=0 --numeric-owner -cJf "$qt_source.tar.xz" "$qt_source")
rm -rf "${BUILD_DIR:?}/$qt_source"

msi=$name.msi
zip=$name.zip
echo "== Making $BUILD_DIR/$msi (wixl)"
rm -f "$BUILD_DIR/$zip"
tools/windows/make-msi.sh "$stage" "$version" "$BUILD_DIR/$msi"
[ -z "$signing" ] || { echo "== Signing $BUILD_DIR/$msi"; sign "$BUILD_DIR/$msi"; }
echo "== Making $BUILD_DIR/$zip"
(cd "$BUILD_DIR" && zip -q -r -9 -X "$zip" "$name")
echo "== Writing $BUILD_DIR/SHA256SUMS"
(cd "$BUILD_DIR" && sha256sum "$msi" "$zip" "$qt_source.tar.xz" >SHA256SUMS)

size() { du -sk "$1" | cut -f1; }
echo "Wrote $BUILD_DIR/$msi ($(size "$BUILD_DIR/$msi") kB) and $BUILD_DIR/$zip ($(size "$BUILD_DIR/$zip") kB):" \
     "$(find "$stage" -type f | wc -l) files, $(size "$stage") kB unpacked, $([ -n "$signing" ] && echo signed || echo unsigned);" \
     "Qt's source $BUILD_DIR/$qt_source.tar.xz ($(size "$BUILD_DIR/$qt_source.tar.xz") kB); SHA256SUMS."
