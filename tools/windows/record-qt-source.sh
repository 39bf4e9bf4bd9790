#!/bin/sh
# record-qt-source.sh: what tools/windows/build-qt.sh keeps beside the Qt it
# built, so that the Windows packages can name, credit and hand on the
# source they ship built:
#
#   record-qt-source.sh WORK PREFIX VERSION OPTIONS
#       WORK holds the fetched source package (*.dsc and its archives), the
#       unpacked tree in WORK/src and the build's log WORK/build.log; writes
#       PREFIX/source/:
#         *.dsc, *.tar.*          Debian's qtbase source package as fetched
#                                 (its patches are in the debian archive)
#         configure-options.txt   the configure call, one option a line
#         build-qt.sh             the script that built it
#         compiled-sources.txt    each file the build compiled for Windows,
#                                 "MODULE PATH" (PATH below the source tree;
#                                 MODULE is the Qt library it went into,
#                                 core, gui, ..., or - for Qt's bundled
#                                 static libraries and the plugins)
#         tree.sha256             tree-hash of WORK/src (below)
#         version                 the Debian version of the source package
#   record-qt-source.sh --tree-hash DIR
#       prints a hash of every file's path and content below DIR, the same
#       for the same tree wherever it is unpacked
set -eu

tree_hash() {
    (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
}

if [ "${1:-}" = --tree-hash ]; then
    tree_hash "$2"
    exit 0
fi
[ $# -eq 4 ] || { echo "usage: record-qt-source.sh WORK PREFIX VERSION OPTIONS | --tree-hash DIR" >&2; exit 2; }
work=$1 prefix=$2 version=$3 options=$4
here=$(cd "$(dirname "$0")" && pwd)
record=$prefix/source

rm -rf "$record"
mkdir -p "$record"
dsc=$(ls "$work"/*.dsc)
cp "$dsc" "$record/"
# The archives the .dsc names (its Files: section), nothing else.
sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* //p' "$dsc" | while read -r archive; do
    cp "$work/$archive" "$record/"
done
{
    echo "# Qt $version for 64-bit Windows (MinGW-w64), configured in an empty build"
    echo "# folder beside the unpacked source (dpkg-source -x *.dsc src) with:"
    echo "src/configure -prefix PREFIX \\"
    # One option (with its value) a line.
    echo "$options" | sed 's/ \(-[a-z]\)/\n\1/g' | sed 's/^/    /; $!s/$/ \\/'
    echo "# then: make, make install"
} >"$record/configure-options.txt"
cp "$here/build-qt.sh" "$record/"
echo "$version" >"$record/version"

# The compile commands of the cross compiler (not the host's, which builds
# qmake and moc) name their source file by its full path below WORK/src.
grep '^x86_64-w64-mingw32-g\(cc\|++\)[^ ]* -c ' "$work/build.log" | awk -v root="$work/src/" '
    {
        module = "-"
        for (i = 1; i <= NF; i++)
            if ($i ~ /^-DQT_BUILD_[A-Z]+_LIB$/) { module = tolower(substr($i, 12)); sub(/_lib$/, "", module) }
        for (i = 1; i <= NF; i++)
            if (index($i, root) == 1 && $i ~ /\.(c|cc|cpp|cxx)$/) print module, substr($i, length(root) + 1)
    }' | LC_ALL=C sort -u >"$record/compiled-sources.txt"
[ -s "$record/compiled-sources.txt" ] || {
    echo "record-qt-source: no compile command of the cross compiler in $work/build.log" >&2; exit 1; }
tree_hash "$work/src" >"$record/tree.sha256"
