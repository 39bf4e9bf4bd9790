#!/bin/sh
# make-msi.sh STAGE VERSION OUT.msi: the Windows installer of the deployed
# programs in the folder STAGE (as tools/package-windows.sh leaves them),
# made by wixl from packaging/windows/kavel-nt-logger.wxs for VERSION
# (major.minor or major.minor.patch), with the dialogs a double-click shows
# added by tools/windows/msi-dialogs.py (wixl writes none).
set -eu
[ $# -eq 3 ] || { echo "usage: tools/windows/make-msi.sh STAGE VERSION OUT.msi" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
stage=$(realpath "$1") version=$2 out=$(realpath -m "$3")
[ -f "$stage/kavel-nt-logger.exe" ] || { echo "make-msi.sh: no kavel-nt-logger.exe in $stage" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/resources/kavel.ico" "$work/"
# wixl takes the files' paths relative to the folder it runs in.
cd "$(dirname "$stage")"
name=$(basename "$stage")
# Every deployed file but the window's program, which the .wxs names itself
# (its shortcut belongs to it).
find "$name" -type f ! -path "$name/kavel-nt-logger.exe" | LC_ALL=C sort |
    wixl-heat -p "$name/" --component-group DeployedFiles --directory-ref INSTALLDIR \
        --var var.StageDir --win64 >"$work/files.wxs"
rm -f "$out"
wixl -a x64 -D Version="$version" -D Win64=yes -D StageDir="$name" \
    -D IconFile="$(realpath --relative-to=. "$work/kavel.ico")" \
    "$source_dir/packaging/windows/kavel-nt-logger.wxs" "$work/files.wxs" -o "$out"
python3 "$source_dir/tools/windows/msi-dialogs.py" "$out"
