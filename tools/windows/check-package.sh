#!/bin/sh
# check-package.sh: tries the Windows packages that tools/package-windows.sh
# made in build-windows/ (or $BUILD_DIR) under Wine, the way a user would:
#   0. the unpacked zip holds the third-party notices and both licence texts,
#      every DLL in it is named in the notices (and one that is not fails
#      that check), the programs carry their names and versions
#      (FileDescription, ProductName, CompanyName); Qt's source archive
#      unpacks with dpkg-source -x;
#   1. msiexec /i ... /qn installs into C:\Program Files\KAVEL NT Logger,
#      showing no dialog, with a Start menu shortcut that names no working
#      folder; Apps and Features shows the install folder and the help link
#      and offers no Modify;
#   2. the installed window starts, shows no connection while no logger is
#      there, then "KAVEL NT Logger Connected" once the Windows simulator
#      (kavel-logger-sim.exe) plays the logger; it is started twice to time
#      its start, from its own folder: it proposes a recording in Documents;
#   3. the installed kavel-ntlog.exe --version (naming the notices) and info
#      against the simulator, /? for its help;
#   4. an installer of a newer version (made from the same files) replaces
#      it: one entry in Apps and Features, with the newer version;
#   5. msiexec /x ... /qn removes the folder and the shortcut;
#   6. the programs of the unpacked zip run: kavel-ntlog.exe --version and
#      info, and the window shows the connected state;
#   7. msiexec /i without /qn, as a double-click runs it: the welcome dialog,
#      Install, the progress, the finish dialog, Finish; then removed again,
#      leaving no folder, no entry and no settings key.
# Everything runs inside tools/netns-run with a Wine prefix of its own (a
# fresh one each run, removed at the end) and `wineserver -k` before and
# after. Leaves the window's picture in BUILD_DIR/check-package-window.png
# and the installer's dialogs in BUILD_DIR/check-package-installer-*.png.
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
    pictures=$(dirname "$picture")/check-package-installer
    work=$(mktemp -d /tmp/kavel-wine-check.XXXXXX)
    simulator="" app=""
    stop_programs() {
        for pid in $app $simulator; do kill "$pid" 2>/dev/null || true; done
        app="" simulator=""
    }
    trap "stop_programs; wine_session_end; rm -rf \"\$work\"" EXIT
    step() { echo "== $*"; }
    # sleep_until_painted WINDOW PICTURE: a picture of the window once two
    # pictures a moment apart are the same (a new window paints itself first).
    sleep_until_painted() {
        next=${2%.png}-next.png
        import -window "$1" "$2"
        until sleep 0.3 && import -window "$1" "$next" && cmp -s "$2" "$next"; do mv "$next" "$2"; done
        rm -f "$next"
    }
    # (printf, not echo: this sh takes the backslashes echo prints as escapes,
    # and the paths Wine gives are full of them; "\c" would end the line.)
    fail() { printf "check-package: %s\n" "$*" >&2; exit 1; }
    title="KAVEL NT Logger"

    # start_window EXE LOG: starts the window (its process in app) and waits
    # until it is shown; window_seconds is how long that took.
    start_window() {
        started=$(date +%s.%N)
        # From the program'"'"'s own folder, as Explorer starts it; its
        # debug line names the recording it proposes.
        (cd "$(dirname "$1")" && WINEQT_LOGGING_RULES="kavel.app.debug=true" WINEQT_FORCE_STDERR_LOGGING=1 \
            exec wine "$1") >"$2" 2>&1 &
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
        notices=$(sed -n "2s/^Licences of the libraries that come with it: //p" "$work/version.txt" | tr -d "\r")
        [ -n "$notices" ] && [ -f "$(winepath -u "$notices")" ] ||
            fail "$1 --version does not name the notices beside it: $(cat "$work/version.txt")"
        printf "   %s\n" "$(sed -n 2p "$work/version.txt")"
        wine "$1" "/?" >"$work/help.txt" 2>"$work/tool.log" || fail "$1 /? failed"
        grep -q "^Usage: kavel-ntlog COMMAND" "$work/help.txt" || fail "$1 /? shows no help: $(head -3 "$work/help.txt")"
        wine "$1" info --timeout 30 >"$work/info.txt" 2>"$work/tool.log" || {
            cat "$work/info.txt" "$work/tool.log" >&2; fail "$1 info failed"; }
        grep -q "connected at 172.16.0.1" "$work/info.txt" || { cat "$work/info.txt" >&2; fail "$1 info: not connected"; }
        sed "s/^/   /" "$work/info.txt"
    }

    version=$(basename "$msi" | sed "s/^kavel-nt-logger-\(.*\)-win64\.msi$/\1/")
    mkdir "$work/unpacked"
    unzip -q "$zip" -d "$work/unpacked"
    unpacked=$(echo "$work"/unpacked/*)
    step "The unpacked $(basename "$zip"): notices, licences, version information, the Qt source"
    python3 tools/windows/third-party-notices.py check "$unpacked" | sed "s/^/   /" || fail "the notices do not cover the zip"
    # The check fails where a DLL is not named.
    cp -r "$unpacked" "$work/extra"
    : >"$work/extra/plugins/kavel-unnamed.dll"
    if python3 tools/windows/third-party-notices.py check "$work/extra" 2>/dev/null; then
        fail "a DLL the notices do not name passed the check"
    fi
    rm -rf "$work/extra"
    echo "   and fails for a DLL they do not name"
    for entry in "kavel-nt-logger:KAVEL NT Logger" "kavel-ntlog:KAVEL NT Logger command line" \
                 "kavel-logger-sim:KAVEL NT Logger simulator" "kavel-fwbuild:KAVEL NT Logger firmware builder"; do
        program=${entry%%:*} shown=${entry#*:}
        strings -n 2 -e l "$unpacked/$program.exe" >"$work/strings.txt"
        for field in "FileDescription:$shown" "ProductName:KAVEL NT Logger" "CompanyName:KAVEL" \
                     "FileVersion:$version" "ProductVersion:$version"; do
            value=$(grep -A1 -x "${field%%:*}" "$work/strings.txt" | sed -n 2p)
            [ "$value" = "${field#*:}" ] || fail "$program.exe: ${field%%:*} is \"$value\", not \"${field#*:}\""
        done
        echo "   $program.exe: \"$shown\", KAVEL NT Logger $version, KAVEL"
    done
    source_archive=${zip%.zip}-qt-source.tar.xz
    [ -f "$source_archive" ] || fail "no Qt source archive beside the packages ($source_archive)"
    mkdir "$work/qt-source"
    tar -xJf "$source_archive" -C "$work/qt-source"
    dpkg-source -x "$(ls "$work"/qt-source/*/*.dsc)" "$work/qt-source/tree" >"$work/dpkg-source.log" 2>&1 || {
        cat "$work/dpkg-source.log" >&2; fail "dpkg-source -x of the Qt source archive failed"; }
    [ "$(tools/windows/record-qt-source.sh --tree-hash "$work/qt-source/tree")" = "$(cat "$work"/qt-source/*/tree.sha256)" ] ||
        fail "dpkg-source -x of the Qt source archive does not give the tree Qt was built from"
    rm -rf "$work/qt-source"
    echo "   $(basename "$source_archive"): dpkg-source -x gives the tree Qt was built from"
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
    # versions_become VERSIONS: waits up to a minute until Apps and Features
    # lists exactly VERSIONS (one a line; empty: none of ours). msiexec may
    # return before the entry of the product it replaced or removed is gone.
    versions_become() {
        deadline=$(($(date +%s) + 60))
        until [ "$(installed_versions)" = "$1" ]; do
            [ "$(date +%s)" -lt "$deadline" ] || return 1
            sleep 0.5
        done
    }
    step "A fresh Wine prefix in $work/prefix"
    wine_session_start "$work"
    echo "   wineboot: $WINE_BOOT_SECONDS s"

    step "Installing $(basename "$msi") (msiexec /i /qn)"
    setup="KAVEL NT Logger Setup"
    wine msiexec /i "$(winepath -w "$msi")" /qn >"$work/install.log" 2>&1 &
    installer=$!
    dialog=""
    while kill -0 "$installer" 2>/dev/null; do
        [ -z "$(xdotool search --name "$setup" 2>/dev/null)" ] || dialog=shown
        sleep 0.1
    done
    wait "$installer" || { cat "$work/install.log" >&2; fail "msiexec /i failed"; }
    [ -z "$dialog" ] || fail "msiexec /qn showed a dialog"
    echo "   no dialog shown"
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
    # The window chooses where recordings go (Documents when started in its
    # own folder): a working folder frozen at install time would be that of
    # the user who installed it.
    if strings -e l "$shortcut" | grep -qi "\\\\Documents"; then fail "the shortcut names a working folder"; fi
    echo "   Start menu shortcut: KAVEL NT Logger.lnk, no working folder of its own"
    entry=$(wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null | tr -d "\r" |
        awk "/^HKEY/ { if (ours) exit; block = \"\" } { block = block \$0 \"\\n\" }
             /DisplayName .*REG_SZ +KAVEL NT Logger\$/ { ours = 1 } END { if (ours) printf \"%s\", block }")
    for value in "InstallLocation +REG_SZ +C:.Program Files.KAVEL NT Logger" "HelpLink +REG_SZ +http://kavel.example" \
                 "NoModify +REG_DWORD +0x1"; do
        printf "%s\n" "$entry" | grep -Eq "^ +$value" || fail "Apps and Features: no \"$value\" in $entry"
    done
    echo "   Apps and Features: InstallLocation, HelpLink, no Modify"

    # The icon Apps and Features shows: the product icon Windows Installer
    # registered for it, kept in the prefix.
    icon=$(wine reg query "HKLM\\Software\\Classes\\Installer\\Products" /s 2>/dev/null |
        tr -d "\r" | awk "/^HKEY/ { icon = \"\" } /ProductIcon/ { icon = \$3 }
                           /ProductName .*REG_SZ +KAVEL NT Logger\$/ { print icon }")
    [ -n "$icon" ] && [ -f "$(winepath -u "$icon")" ] || fail "no product icon registered for Apps and Features"
    printf "   Apps and Features icon: %s\n" "$icon"

    step "The installed window without a logger, then with the simulator"
    start_window "$installed/kavel-nt-logger.exe" "$work/app.log"
    echo "   first start: window shown after $window_seconds s; size $(window_size "$title")"
    proposed=$(grep -o "proposed recording name .*" "$work/app.log" | head -n1)
    printf "%s\n" "$proposed" | grep -Eiq "\\\\Documents\\\\+NTLog-" ||
        fail "started in its own folder, the window proposes no recording in Documents: $proposed"
    printf "   started in its own folder, it proposes: %s\n" "${proposed#proposed recording name }"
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
    versions_become "$version" || fail "Apps and Features lists: $(installed_versions)"
    wine msiexec /i "$(winepath -w "$work/newer.msi")" /qn >"$work/upgrade.log" 2>&1 || {
        cat "$work/upgrade.log" >&2; fail "msiexec /i of version $newer failed"; }
    versions_become "$newer" || fail "after the upgrade Apps and Features lists: $(installed_versions)"
    [ -f "$installed/kavel-nt-logger.exe" ] || fail "the upgrade left no kavel-nt-logger.exe"
    echo "   Apps and Features lists version $newer only"

    step "Removing it (msiexec /x /qn)"
    wine msiexec /x "$(winepath -w "$work/newer.msi")" /qn >"$work/uninstall.log" 2>&1 || {
        cat "$work/uninstall.log" >&2; fail "msiexec /x failed"; }
    versions_become "" || fail "the removal left the entry: $(installed_versions)"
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
    step "Installing by double-click (msiexec /i, with its dialogs)"
    lnk=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/$title.lnk
    [ -n "$shortcut" ] && lnk=$shortcut
    wine msiexec /i "$(winepath -w "$msi")" >"$work/install-ui.log" 2>&1 &
    installer=$!
    wait_for_window "$setup" 120
    welcome=$(xdotool search --name "$setup" | tail -n1)
    sleep_until_painted "$welcome" "$pictures-welcome.png"
    echo "   welcome dialog: $pictures-welcome.png"
    xdotool key --window "$welcome" Return 2>/dev/null
    # Each new dialog window after the welcome, until the shortcut exists (the
    # files are in place), shows the progress; the first new one after that
    # is the finish dialog.
    known=" $welcome " progress="" before_end=""
    while [ -z "$before_end" ]; do
        kill -0 "$installer" 2>/dev/null || { cat "$work/install-ui.log" >&2; fail "msiexec ended before its finish dialog"; }
        [ ! -f "$lnk" ] || before_end=" $(xdotool search --name "$setup" 2>/dev/null | tr "\n" " ") "
        for id in $(xdotool search --name "$setup" 2>/dev/null); do
            case $known in *" $id "*) ;; *) known="$known$id " progress=$id ;; esac
        done
        [ -z "$progress" ] || import -window "$progress" "$work/progress.png" 2>/dev/null || true
        sleep 0.1
    done
    if [ -f "$work/progress.png" ]; then
        mv "$work/progress.png" "$pictures-progress.png"
        echo "   progress dialog: $pictures-progress.png"
    else
        echo "   the progress dialog closed before it could be pictured"
    fi
    finish=""
    while [ -z "$finish" ]; do
        kill -0 "$installer" 2>/dev/null || { cat "$work/install-ui.log" >&2; fail "msiexec ended without a finish dialog"; }
        for id in $(xdotool search --name "$setup" 2>/dev/null); do
            case $before_end in *" $id "*) ;; *) finish=$id ;; esac
        done
        sleep 0.1
    done
    sleep_until_painted "$finish" "$pictures-finish.png"
    echo "   finish dialog: $pictures-finish.png"
    xdotool key --window "$finish" Return 2>/dev/null
    wait "$installer" || { cat "$work/install-ui.log" >&2; fail "msiexec /i (with dialogs) failed"; }
    versions_become "$version" && [ -f "$installed/kavel-nt-logger.exe" ] ||
        fail "the install with dialogs did not install version $version"
    echo "   installed: version $version in C:\\Program Files\\KAVEL NT Logger"
    wine msiexec /x "$(winepath -w "$msi")" /qn >"$work/uninstall2.log" 2>&1 || {
        cat "$work/uninstall2.log" >&2; fail "msiexec /x failed"; }
    versions_become "" && [ ! -e "$installed" ] || fail "the removal left the folder or the entry"
    for key in "HKCU\\Software\\KAVEL" "HKCU\\Software\\QtProject" "HKLM\\Software\\KAVEL"; do
        if wine reg query "$key" >/dev/null 2>&1; then fail "left behind: the registry key $key"; fi
    done
    echo "   removed: no folder, no Apps and Features entry, no settings key"
    wine_session_end
    echo "Windows packages checked: notices, install, window, tool, removal, zip, installer dialogs."
' check-package "$msi" "$zip" "$BUILD_DIR/check-package-window.png"
