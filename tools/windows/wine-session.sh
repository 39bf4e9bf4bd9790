# Sourced (". tools/windows/wine-session.sh") by the scripts that run the
# Windows programs under Wine on a virtual display: check-package.sh and
# screenshot.sh. They call it inside tools/netns-run only: Wine makes its
# programs' sockets in the wineserver process, so that process must start in
# the private network namespace, never outside. Run from the source folder.
. tools/windows/cross-env.sh

# wine_session_start WORKDIR: a Wine prefix of the session's own in
# WORKDIR/prefix (its HOME in WORKDIR/home, so that Documents and settings stay
# there), a virtual X server (DISPLAY) and a started Wine. Sets WINE_BOOT_SECONDS.
wine_session_start() {
    wine_session_work=$1
    wine_session_display=$(tools/start-xvfb "$wine_session_work" -screen 0 1024x768x24 -dpi 96)
    wine_session_xvfb=${wine_session_display#* }
    export DISPLAY="${wine_session_display% *}"
    wine_session_started=$(date +%s.%N)
    wine_prefix_start "$wine_session_work/prefix" "$wine_session_work/home"
    WINE_BOOT_SECONDS=$(seconds_since "$wine_session_started")
}

# wine_session_end: ends every Wine program of the session, its wineserver
# and the X server. Safe to call twice, and before the session started.
wine_session_end() {
    [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true
    [ -z "${wine_session_xvfb:-}" ] || kill "$wine_session_xvfb" 2>/dev/null || true
    wine_session_xvfb=""
}

# seconds_since START: the seconds since START (date +%s.%N), to 0.1 s.
seconds_since() {
    echo "$(date +%s.%N) $1" | awk '{ printf "%.1f", $1 - $2 }'
}

# wait_for_window TITLE SECONDS: waits until a window named TITLE is shown.
wait_for_window() {
    deadline=$(($(date +%s) + $2))
    until xwininfo -name "$1" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$deadline" ] || { echo "no window \"$1\" within $2 s" >&2; return 1; }
        sleep 0.2
    done
}

# window_size TITLE: the window's inside width and height, "590x372".
window_size() {
    xwininfo -name "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}

# wait_for_connected TITLE PICTURE SECONDS: waits until the window shows the
# connected state, the status line's green text ("KAVEL NT Logger
# Connected"); a lost or absent connection shows red or no text. Leaves the
# window's last picture in PICTURE.
wait_for_connected() {
    deadline=$(($(date +%s) + $3))
    while :; do
        if import -window "$1" "$2" 2>/dev/null; then
            # Pixels near the label's green (#008000), whatever the font's smoothing.
            green=$(convert "$2" -alpha off -fuzz 20% -fill black +opaque '#008000' \
                    -fill white -opaque '#008000' -format '%[fx:round(mean*w*h)]' info:)
            [ "$green" -lt 50 ] || return 0
        fi
        [ "$(date +%s)" -lt "$deadline" ] || {
            echo "the window did not show the connected state within $3 s (picture: $2)" >&2; return 1; }
        sleep 0.5
    done
}
