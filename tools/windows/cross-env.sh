# Sourced (". tools/windows/cross-env.sh") from the source folder by the
# scripts that build the Windows programs or run them under Wine:
# tools/package-windows.sh, tools/windows/test.sh and, through
# wine-session.sh, check-package.sh and tools/screenshot.sh. The one place
# for the cross build's CMake call, its ccache set-up and the start of a
# fresh Wine prefix.

# cross_ccache_launcher: the CMake argument that compiles through ccache
# (nothing when ccache is not installed). Paths below the source folder reach
# ccache relative, so the packages' build (build-windows) and the tests'
# build (build-windows-tests) share their objects without preprocessing
# each file again.
cross_ccache_launcher() {
    command -v ccache >/dev/null 2>&1 || return 0
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
    echo "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
}

# cross_configure BUILD_DIR QT_PREFIX [CMAKE ARGUMENT...]: configures a
# Release build of the programs for 64-bit Windows in BUILD_DIR with the
# MinGW-w64 toolchain file and the Qt for Windows in QT_PREFIX (what
# tools/windows/build-qt.sh printed). CMake's output goes to
# BUILD_DIR/configure.log and is shown only when configuring fails.
cross_configure() {
    cross_build_dir=$1
    cross_qt_prefix=$2
    shift 2
    cross_launcher=$(cross_ccache_launcher)
    mkdir -p "$cross_build_dir"
    # shellcheck disable=SC2086
    cmake -S . -B "$cross_build_dir" -DCMAKE_TOOLCHAIN_FILE="$(pwd)/tools/windows/mingw-w64-x86_64.cmake" \
        -DCMAKE_PREFIX_PATH="$cross_qt_prefix" -DCMAKE_BUILD_TYPE=Release \
        $cross_launcher "$@" >"$cross_build_dir/configure.log" 2>&1 || {
        cat "$cross_build_dir/configure.log" >&2
        echo "configuring $cross_build_dir for Windows failed" >&2
        return 1
    }
}

# wine_prefix_start PREFIX HOME: a fresh Wine prefix in PREFIX, with HOME as
# the user's home (so that Documents and settings stay there, and nothing of
# the real user's is touched), set up and ready when it returns; exported
# for the Wine programs started after it. Only inside tools/netns-run: Wine
# makes its programs' sockets in the wineserver process started here. The
# wineserver of an earlier run with the same prefix is ended first.
# wineboot's output goes to HOME/../wineboot.log and is shown when it fails.
wine_prefix_start() {
    export WINEPREFIX="$1" HOME="$2" WINEDEBUG=-all
    # No question about installing Mono or Gecko; no menu entries written
    # for the desktop of this machine.
    export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
    mkdir -p "$HOME"
    wine_prefix_log=$(dirname "$HOME")/wineboot.log
    wineserver -k 2>/dev/null || true
    wineboot -i >"$wine_prefix_log" 2>&1 || {
        cat "$wine_prefix_log" >&2; echo "wineboot failed" >&2; return 1; }
    wineserver -w
}
