#!/bin/sh
# check-package.sh: tries the Windows packages that tools/package-windows.sh
# made in build-windows/ (or $BUILD_DIR) under Wine, the way a user would:
#   1. msiexec /i ... /qn installs into C:\Program Files\KAVEL NT Logger with
#      a Start menu shortcut whose working folder is the user's Documents;
#   2. the installed window starts, shows no connection while no logger is
#      there, then "KAVEL NT Logger Connected" once the Windows simulator
#      (kavel-logger-sim.exe) plays the logger; it is started twice to time
#      its start;
#   3. the installed kavel-ntlog.exe --version and info against the simulator;
#   4. an installer of a newer version (made from the same files) replaces
#      it: one entry in Apps and Features, with the newer version;
#   5. msiexec /x ... /qn removes the folder and the shortcut;
#   6. the programs of the unpacked zip run: kavel-ntlog.exe --version and
#      info, and the window shows the connected state.
# Everything runs inside tools/netns-run with a Wine prefix of its own (a
# fresh one each run, removed at the end) and `wineserver -k` before and
# after. Leaves the window's picture in BUILD_DIR/check-package-window.png.
set -eu
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-windows}
msi=$(ls "$BUILD_DIR"/kavel-nt-logger-*-win64.msi 2>/dev/null | tail -n1)
[ -n "$msi" ] || { echo "check-package: no installer in $BUILD_DIR; run tools/package-windows.sh" >&2; exit 2; }
zip=${msi%.msi}.zip
[ -f "$zip" ] || { echo "check-package: $zip is missing; run tools/package-windows.sh" >&2; exit 2; }

exec tools/netns-run sh -eu -c '
    . tools/windows/wine-session.sh
    msi=$(realpath "$1") zip=$(realpath "$2") picture=$(realpath -m "$3")
    work=$(mktemp -d /tmp/kavel-wine-check.XXXXXX)
    simulator="" app=""
    stop_programs() {
        for pid in $app $simulator; do kill "$pid" 2>/dev/null || true; done
        app="" simulator=""
    }
    trap "stop_programs; wine_session_end; rm -rf \"\$work\"" EXIT
    step() { echo "== $*"; }
    fail() { echo "check-package: $*" >&2; exit 1; }
    title="KAVEL NT Logger"

    # start_window EXE LOG: starts the window (its process in app) and waits
    # until it is shown; window_seconds is how long that took.
    start_window() {
        started=$(date +%s.%N)
        wine "$1" >"$2" 2>&1 &
        app=$!
        wait_for_window "$title" 120 || { cat "$2" >&2; return 1; }
        window_seconds=$(seconds_since "$started")
    }
    stop_window() {
        kill "$app"
        wait "$app" 2>/dev/null || true
        app=""
    }
    start_simulator() {
        wine "$1" >"$work/simulator.log" 2>&1 &
        simulator=$!
    }
    # check_tool EXE: --version names the version; info reaches the simulator.
    # (Their stderr apart: Wine adds its own notes there.)
    check_tool() {
        wine "$1" --version >"$work/version.txt" 2>"$work/tool.log" || {
            cat "$work/tool.log" >&2; fail "$1 --version failed"; }
        grep -q "$version" "$work/version.txt" || fail "$1 --version did not say $version: $(cat "$work/version.txt")"
        echo "   $(head -n1 "$work/version.txt")"
        wine "$1" info --timeout 30 >"$work/info.txt" 2>"$work/tool.log" || {
            cat "$work/info.txt" "$work/tool.log" >&2; fail "$1 info failed"; }
        grep -q "connected at 172.16.0.1" "$work/info.txt" || { cat "$work/info.txt" >&2; fail "$1 info: not connected"; }
        sed "s/^/   /" "$work/info.txt"
    }

    version=$(basename "$msi" | sed "s/^kavel-nt-logger-\(.*\)-win64\.msi$/\1/")
    mkdir "$work/unpacked"
    unzip -q "$zip" -d "$work/unpacked"
    unpacked=$(echo "$work"/unpacked/*)
    newer=$version.1
    [ "${version#*.*.}" = "$version" ] || newer=${version%.*}.$((${version##*.} + 1))
    tools/windows/make-msi.sh "$unpacked" "$newer" "$work/newer.msi" 2>"$work/wixl.log" || {
        cat "$work/wixl.log" >&2; fail "cannot make an installer of version $newer"; }
    # installed_versions: the DisplayVersion of each "KAVEL NT Logger" entry in
    # Apps and Features.
    installed_versions() {
        wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null |
            tr -d "\r" | awk "/DisplayName .*REG_SZ +KAVEL NT Logger\$/ { ours = 1 }
                               /^HKEY/ { ours = 0 } ours && /DisplayVersion/ { print \$3 }"
    }
    step "A fresh Wine prefix in $work/prefix"
    wine_session_start "$work"
    echo "   wineboot: $WINE_BOOT_SECONDS s"

    step "Installing $(basename "$msi") (msiexec /i /qn)"
    wine msiexec /i "$(winepath -w "$msi")" /qn >"$work/install.log" 2>&1 || {
        cat "$work/install.log" >&2; fail "msiexec /i failed"; }
    installed="$WINEPREFIX/drive_c/Program Files/KAVEL NT Logger"
    # The all-users Start menu on Windows; Wine puts a per-machine shortcut
    # into the Start menu of the user who installs.
    shortcut=""
    for menu in "$WINEPREFIX/drive_c/ProgramData" "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"; do
        [ ! -f "$menu/Microsoft/Windows/Start Menu/Programs/$title.lnk" ] ||
            shortcut="$menu/Microsoft/Windows/Start Menu/Programs/$title.lnk"
    done
    # The same files as the zip, nothing missing.
    for file in $(unzip -Z1 "$zip" | grep -v "/\$" | sed "s|^[^/]*/||"); do
        [ -f "$installed/$file" ] || fail "not installed: $file"
    done
    echo "   $(find "$installed" -type f | wc -l) files in C:\\Program Files\\KAVEL NT Logger"
    [ -n "$shortcut" ] || fail "no Start menu shortcut \"$title\""
    strings -e l "$shortcut" | grep -q "kavel-nt-logger.exe" || fail "the shortcut does not lead to the window"
    strings -e l "$shortcut" | grep -qi "\\\\Documents" || fail "the shortcut does not start in Documents"
    echo "   Start menu shortcut: KAVEL NT Logger.lnk, starts in Documents"

    # The icon Apps and Features shows: the product icon Windows Installer
    # registered for it, kept in the prefix.
    icon=$(wine reg query "HKLM\\Software\\Classes\\Installer\\Products" /s 2>/dev/null |
        tr -d "\r" | awk "/^HKEY/ { icon = \"\" } /ProductIcon/ { icon = \$3 }
                           /ProductName .*REG_SZ +KAVEL NT Logger\$/ { print icon }")
    [ -n "$icon" ] && [ -f "$(winepath -u "$icon")" ] || fail "no product icon registered for Apps and Features"
    echo "   Apps and Features icon: $icon"

    step "The installed window without a logger, then with the simulator"
    start_window "$installed/kavel-nt-logger.exe" "$work/app.log"
    echo "   first start: window shown after $window_seconds s; size $(window_size "$title")"
    if wait_for_connected "$title" "$picture" 5 2>/dev/null; then
        fail "the window shows the connected state with no logger there"
    fi
    start_simulator "$installed/kavel-logger-sim.exe"
    wait_for_connected "$title" "$picture" 120
    echo "   KAVEL NT Logger Connected (picture: $picture)"
    stop_window
    start_window "$installed/kavel-nt-logger.exe" "$work/app2.log"
    echo "   second start: window shown after $window_seconds s"
    wait_for_connected "$title" "$picture" 120
    stop_window

    step "The installed kavel-ntlog.exe"
    check_tool "$installed/kavel-ntlog.exe"
    stop_programs

    step "Installing version $newer over it"
    [ "$(installed_versions)" = "$version" ] || fail "Apps and Features lists: $(installed_versions)"
    wine msiexec /i "$(winepath -w "$work/newer.msi")" /qn >"$work/upgrade.log" 2>&1 || {
        cat "$work/upgrade.log" >&2; fail "msiexec /i of version $newer failed"; }
    [ "$(installed_versions)" = "$newer" ] || fail "after the upgrade Apps and Features lists: $(installed_versions)"
    [ -f "$installed/kavel-nt-logger.exe" ] || fail "the upgrade left no kavel-nt-logger.exe"
    echo "   Apps and Features lists version $newer only"

    step "Removing it (msiexec /x /qn)"
    wine msiexec /x "$(winepath -w "$work/newer.msi")" /qn >"$work/uninstall.log" 2>&1 || {
        cat "$work/uninstall.log" >&2; fail "msiexec /x failed"; }
    [ ! -e "$installed" ] || fail "left behind: $(find "$installed" | head -5)"
    [ ! -e "$shortcut" ] || fail "the shortcut was left behind"
    echo "   the folder and the shortcut are gone"

    step "The unpacked $(basename "$zip")"
    start_simulator "$unpacked/kavel-logger-sim.exe"
    check_tool "$unpacked/kavel-ntlog.exe"
    start_window "$unpacked/kavel-nt-logger.exe" "$work/app3.log"
    wait_for_connected "$title" "$picture" 120
    echo "   the window shows KAVEL NT Logger Connected"
    stop_programs
    wine_session_end
    echo "Windows packages checked: install, window, tool, removal, zip."
' check-package "$msi" "$zip" "$BUILD_DIR/check-package-window.png"
