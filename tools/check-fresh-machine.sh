#!/bin/sh
# check-fresh-machine.sh: tries the set-up as a new user would, on a fresh
# minimal Debian 12 root (debootstrap --variant=minbase) made in a temporary
# folder. Inside it, as root, from a copy of this source tree:
#   1. tools/start.sh   installs, builds, starts the window with the simulator
#                       on a virtual display and closes it again
#                       (--quit-after-start), which must end with status 0
#   2. tools/test.sh    installs, builds and runs the whole test suite
#   3. tools/package.sh makes the Debian package
#   4. apt-get installs that package; each program it puts in /usr/bin answers
#      --help and has its manual page
#   With CHECK_WINDOWS=1 also the Windows build: tools/package-windows.sh,
#   tools/windows/check-package.sh, tools/windows/check-signing.sh and
#   tools/windows/test.sh (Qt for Windows is built in the root, its time in
#   docs/developing.md, "Figures", unless WINDOWS_QT_CACHE names a cache
#   folder of tools/windows/build-qt.sh to lend the root: a Qt of the same
#   key is then reused). CHECK_STEPS=windows runs only those.
# It prints each step's time and a summary, and fails when a step failed.
# Run it before calling any change to the set-up scripts, the build or the
# packaging done. It takes a while (a download and three builds); needs root.
#
# Debian packages come from the mirror this machine's apt already uses (its
# sources list); MIRROR=URL overrides that. KEEP_ROOT=1 keeps the root (and
# the step logs) for a closer look afterwards; WORK_DIR picks where it is made
# (default: a new folder under /var/tmp).
set -eu
cd "$(dirname "$0")/.."
source_tree=$(pwd)
suite=bookworm

[ "$(id -u)" -eq 0 ] || { echo "check-fresh-machine.sh: run it as root (debootstrap and chroot need it)" >&2; exit 2; }

# The host's own tools for this check: debootstrap makes the root, Xvfb is
# the desktop the window is started on (a new machine's user has one).
missing=""
command -v debootstrap >/dev/null 2>&1 || missing="$missing debootstrap"
command -v Xvfb >/dev/null 2>&1 || missing="$missing xvfb"
if [ -n "$missing" ]; then
    echo "== Installing on this machine:$missing"
    DEBIAN_FRONTEND=noninteractive apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

# The first Debian archive in apt's sources that carries $suite's main
# component (one-line .list files and deb822 .sources files alike).
apt_mirror() {
    {
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v suite="$suite" '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                uri = $i; dist = $(i + 1)
                for (j = i + 2; j <= NF; j++)
                    if (dist == suite && $j == "main") { print uri; exit }
            }'
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v suite="$suite" '
            function check() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && (" " components " ") ~ / main /) {
                    split(uris, list, " "); print list[1]; found = 1
                }
                types = uris = suites = components = ""
            }
            /^[ \t]*$/ { check(); if (found) exit; next }
            /^[ \t]*#/ { next }
            { key = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
            key == "types:" { types = $0 }
            key == "uris:" { uris = $0 }
            key == "suites:" { suites = $0 }
            key == "components:" { components = $0 }
            END { if (!found) check() }'
    } | head -n1
}
mirror=${MIRROR:-$(apt_mirror)}
[ -n "$mirror" ] || { echo "check-fresh-machine.sh: no Debian $suite mirror in apt's sources; set MIRROR=URL" >&2; exit 2; }

work=${WORK_DIR:-$(mktemp -d /var/tmp/kavel-fresh.XXXXXX)}
mkdir -p "$work"
root="$work/root"
logs="$work/logs"
mkdir -p "$logs"
xvfb=""
cleanup() {
    status=$?
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    if [ "${KEEP_ROOT:-0}" = 1 ]; then
        echo "Kept $root and the logs in $logs"
    elif grep -q " $root[/ ]" /proc/self/mountinfo; then
        # Never remove a tree with the host's /dev or /proc mounted in it.
        echo "Something is still mounted under $root; left it in place" >&2
    elif [ "$status" -ne 0 ]; then
        rm -rf "$root"
        echo "The logs of the steps are in $logs" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

now() { date +%s; }
started=$(now)
echo "== Making a minimal Debian $suite root in $root from $mirror"
step_start=$(now)
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
    { tail -30 "$logs/debootstrap.log" >&2; echo "debootstrap failed" >&2; exit 1; }
echo "   ($(( $(now) - step_start )) s)"

# What any installed machine has and debootstrap leaves out: name resolution
# for the downloads, and the local host names.
cp /etc/resolv.conf "$root/etc/resolv.conf"
[ -s "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

# The source tree as a user gets it: no build folders, no version control.
mkdir -p "$root/src"
tar -C "$source_tree" --exclude-vcs --exclude='./build*' -cf - . | tar -C "$root/src" -xf -

# The desktop: a virtual X server on this machine, reached from the root
# through its socket folder (mounted below). It picks a free display number.
display_and_pid=$(tools/start-xvfb "$logs" -screen 0 1280x1024x24)
xvfb=${display_and_pid#* }
display=${display_and_pid% *}

# The steps, run in the root. A failing step is reported and the next one
# still runs where it can, so that one run finds as much as it can.
cat >"$root/check-steps.sh" <<'EOF'
#!/bin/sh
set -u
cd /src
failed=""
step() {
    name=$1
    shift
    echo "== $name"
    begin=$(date +%s)
    if "$@" >"/logs/$name.log" 2>&1; then
        echo "   passed ($(( $(date +%s) - begin )) s)"
    else
        status=$?
        echo "   FAILED with status $status ($(( $(date +%s) - begin )) s); the end of /logs/$name.log:"
        tail -40 "/logs/$name.log" | sed 's/^/   | /'
        failed="$failed $name"
    fi
}
started_window() {
    QT_LOGGING_RULES="kavel.app.debug=true" tools/start.sh --quit-after-start || return
    echo "(the window reported its start above)"
}
installed_package() {
    apt-get install -y ./build-release/kavel-nt-logger_*.deb || return
    programs=$(dpkg -L kavel-nt-logger | sed -n 's|^/usr/bin/||p')
    [ -n "$programs" ] || { echo "the package installs no program"; return 1; }
    bad=0
    for p in $programs; do
        # In a namespace of its own: a program of this project never runs on
        # the real network, not even for --help.
        if tools/netns-run env -u DISPLAY "$p" --help >"/logs/$p-help.txt" 2>&1 &&
           grep -q "Usage:" "/logs/$p-help.txt"; then
            echo "$p --help: $(grep -c . "/logs/$p-help.txt") lines"
        else
            echo "$p --help failed:"; cat "/logs/$p-help.txt"; bad=1
        fi
        dpkg -L kavel-nt-logger | grep -qx "/usr/share/man/man1/$p.1.gz" ||
            { echo "$p has no manual page in the package"; bad=1; }
    done
    return $bad
}
if [ "${CHECK_STEPS:-all}" != windows ]; then
    step start started_window
    grep -q "kavel.app" /logs/start.log || { echo "   the window wrote no start line"; failed="$failed start"; }
    step test tools/test.sh
    step package tools/package.sh
    step install-package installed_package
fi
if [ "${CHECK_WINDOWS:-0}" = 1 ] || [ "${CHECK_STEPS:-all}" = windows ]; then
    step windows-package tools/package-windows.sh
    step windows-check tools/windows/check-package.sh
    step windows-signing tools/windows/check-signing.sh
    step windows-test tools/windows/test.sh
fi
if [ -n "$failed" ]; then
    echo "Failed:$failed"
    exit 1
fi
echo "All steps passed"
EOF
chmod +x "$root/check-steps.sh"
mkdir -p "$root/logs" "$root/tmp/.X11-unix"

# In a mount namespace of its own, so that the mounts end with the check and
# never show on this machine. The root gets what a booted system has: /proc,
# /sys, /dev with /dev/pts (the tool's terminal tests open pseudo-terminals)
# and /dev/shm, an empty /run; plus the display's socket folder and the log
# folder. The tests' network namespaces need nothing more: in a chroot a user
# namespace cannot be made, so tools/netns-run, run as root, makes a plain
# network namespace (unshare --net, no /run/netns).
qt_cache=${WINDOWS_QT_CACHE:-}
[ -z "$qt_cache" ] || [ -d "$qt_cache" ] || { echo "WINDOWS_QT_CACHE=$qt_cache is no folder" >&2; exit 2; }
check_windows=${CHECK_WINDOWS:-0} check_steps=${CHECK_STEPS:-all}
export qt_cache check_windows check_steps
unshare --mount --propagation private sh -eu -c '
    root=$1 logs=$2 display=$3
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/run"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    mount --bind "$logs" "$root/logs"
    if [ -n "$qt_cache" ]; then
        mkdir -p "$root/qt-cache"
        mount --bind "$qt_cache" "$root/qt-cache"
    fi
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DISPLAY="$display" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        CHECK_WINDOWS="$check_windows" CHECK_STEPS="$check_steps" \
        ${qt_cache:+KAVEL_WINDOWS_QT_CACHE=/qt-cache} /check-steps.sh
' check "$root" "$logs" "$display" && result=0 || result=$?

# Nothing the steps started may outlive them: it would hold the mounts.
for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] || continue
    echo "left running in the root: $(tr '\0' ' ' <"$proc/cmdline")" >&2
    kill "${proc#/proc/}" 2>/dev/null || true
    result=1
done
echo "== Took $(( $(now) - started )) s in all"
exit $result
