#!/bin/sh
# Installs what the Windows build, its installer and its tests under Wine need
# on Debian 12, only what is missing (as root, or through sudo):
#   - the MinGW-w64 cross compiler (posix thread model, selected for the
#     x86_64-w64-mingw32-gcc/g++ names so that the cross-built Qt and the
#     programs use the same runtime), wixl and msitools, wine, zip,
#     python3 (the third-party notices), osslsigncode and openssl (signing,
#     and the signing check's test certificate), and for
#     tools/windows/check-package.sh unzip, strings, Xvfb, xwininfo, xdotool
#     (the installer's dialogs), ImageMagick;
#   - a deb-src entry for each Debian archive apt already uses, so that
#     tools/windows/build-qt.sh can fetch Debian's own qtbase source. The
#     archives are read from the system's apt sources at run time and written
#     to /etc/apt/sources.list.d/kavel-deb-src.sources.
# A second run changes nothing and takes a second.
#
#   tools/windows/install-packages.sh                  install what is missing
#   tools/windows/install-packages.sh --print-deb-src FILE...
#       print the deb-src entries it would write for these apt source files
#       (one-line *.list or deb822 *.sources) and change nothing
set -eu

# build-essential, cmake and perl build Qt's own tools and the programs;
# iproute2 and util-linux make the private network namespace Wine runs in.
PACKAGES="build-essential cmake perl iproute2 util-linux \
  g++-mingw-w64-x86-64-posix mingw-w64-tools wixl msitools wine wine64 \
  dpkg-dev zip unzip binutils xvfb x11-utils xdotool imagemagick python3 osslsigncode openssl"
DEB_SRC_FILE=/etc/apt/sources.list.d/kavel-deb-src.sources
MINGW=x86_64-w64-mingw32

# deb_src_entries FILE...: deb822 "deb-src" stanzas for the binary archives
# named in FILE... (one-line and deb822 formats), one per entry, keeping its
# URIs, suites, components, key and comments. Left out: disabled entries,
# archives that already have a deb-src entry for the same URI and suite, and
# archives signed by a key other than Debian's (third-party archives seldom
# publish sources; qtbase comes from Debian's).
deb_src_entries() {
    awk '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    function debianKey(key) { return key == "" || key ~ /debian-archive-(keyring|bookworm|[a-z0-9-]*)\.(gpg|asc|pgp)$/ }
    # Remembers one entry: its types, URIs, suites, and the text to print.
    function keep(types, uris, suites, key, text,    n) {
        if (!debianKey(key)) return
        n = ++count
        entryTypes[n] = " " types " "; entryUris[n] = uris; entrySuites[n] = suites; entryText[n] = text
    }
    function endStanza() {
        if (stanzaHas && tolower(stanzaEnabled) != "no")
            keep(stanzaTypes, stanzaUris, stanzaSuites, stanzaKey, stanzaText)
        stanzaHas = 0; stanzaText = ""; stanzaTypes = stanzaUris = stanzaSuites = stanzaKey = stanzaEnabled = ""
        field = ""
    }
    FNR == 1 { endStanza(); deb822 = FILENAME ~ /\.sources$/ }
    deb822 && /^[ \t]*$/ { endStanza(); next }
    deb822 && /^#/ { if (stanzaHas || stanzaText != "") stanzaText = stanzaText $0 "\n"; next }
    deb822 && /^[ \t]/ {
        # A continuation line (a key written inline, for example).
        if (field == "signed-by") stanzaKey = "inline"
        stanzaText = stanzaText $0 "\n"; next
    }
    deb822 {
        stanzaHas = 1
        colon = index($0, ":")
        field = tolower(trim(substr($0, 1, colon - 1))); value = trim(substr($0, colon + 1))
        if (field == "types") { stanzaTypes = value; stanzaText = stanzaText "Types: @TYPES@\n"; next }
        if (field == "uris") stanzaUris = value
        else if (field == "suites") stanzaSuites = value
        else if (field == "enabled") stanzaEnabled = value
        else if (field == "signed-by") stanzaKey = value
        stanzaText = stanzaText $0 "\n"; next
    }
    # One-line format: deb [ option=value ... ] URI SUITE COMPONENT...
    /^[ \t]*(deb|deb-src)[ \t]/ {
        line = $0; sub(/#.*/, "", line)
        type = line; sub(/^[ \t]*/, "", type); sub(/[ \t].*/, "", type)
        rest = line; sub(/^[ \t]*(deb|deb-src)[ \t]+/, "", rest)
        options = ""
        if (rest ~ /^\[/) {
            options = substr(rest, 2, index(rest, "]") - 2); rest = substr(rest, index(rest, "]") + 1)
        }
        n = split(trim(rest), word, /[ \t]+/)
        if (n < 2) next
        key = ""; trusted = ""
        m = split(options, option, /[ \t]+/)
        for (i = 1; i <= m; i++) {
            if (option[i] ~ /^signed-by=/) key = substr(option[i], 11)
            if (option[i] ~ /^trusted=/) trusted = substr(option[i], 9)
        }
        text = "Types: @TYPES@\nURIs: " word[1] "\nSuites: " word[2] "\n"
        if (n > 2) {
            text = text "Components:"
            for (i = 3; i <= n; i++) text = text " " word[i]
            text = text "\n"
        }
        if (key != "") text = text "Signed-By: " key "\n"
        if (trusted != "") text = text "Trusted: " trusted "\n"
        keep(type, word[1], word[2], key, text)
    }
    END {
        endStanza()
        for (n = 1; n <= count; n++) {
            if (entryTypes[n] !~ / deb-src /) continue
            u = split(entryUris[n], uri, /[ \t]+/); s = split(entrySuites[n], suite, /[ \t]+/)
            for (i = 1; i <= u; i++) for (j = 1; j <= s; j++) hasSource[uri[i] " " suite[j]] = 1
        }
        printed = 0
        for (n = 1; n <= count; n++) {
            if (entryTypes[n] !~ / deb / || entryTypes[n] ~ / deb-src /) continue
            u = split(entryUris[n], uri, /[ \t]+/); s = split(entrySuites[n], suite, /[ \t]+/)
            missing = 0
            for (i = 1; i <= u; i++) for (j = 1; j <= s; j++) if (!((uri[i] " " suite[j]) in hasSource)) missing = 1
            if (!missing) continue
            text = entryText[n]; sub(/@TYPES@/, "deb-src", text)
            if (printed++) printf "\n"
            printf "%s", text
        }
    }' "$@"
}

if [ "${1:-}" = --print-deb-src ]; then
    shift
    deb_src_entries "$@"
    exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
need_update=0

# The system's apt sources, without the file this script writes.
sources=""
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && [ "$file" != "$DEB_SRC_FILE" ] && sources="$sources $file"
done
# shellcheck disable=SC2086
wanted=$(deb_src_entries $sources)
current=$(cat "$DEB_SRC_FILE" 2>/dev/null || true)
if [ -z "$wanted" ]; then
    [ -n "$current" ] || echo "== Every archive apt uses has its deb-src entry already"
elif [ "$wanted" != "$current" ]; then
    echo "== Adding deb-src entries for the archives apt uses ($DEB_SRC_FILE)"
    printf '%s\n' "$wanted" | $SUDO tee "$DEB_SRC_FILE" >/dev/null
    need_update=1
fi

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] || need_update=1
if [ "$need_update" = 1 ]; then
    echo "== Updating the package lists (apt-get update)"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
fi
if [ -n "$missing" ]; then
    echo "== Installing:$missing"
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

# The posix thread model for the plain names too (std::thread and the Qt
# build need it; the win32 model is the Debian default).
for tool in gcc g++; do
    posix=/usr/bin/$MINGW-$tool-posix
    current=$(update-alternatives --query "$MINGW-$tool" 2>/dev/null | sed -n 's/^Value: //p')
    if [ "$current" != "$posix" ]; then
        echo "== Selecting the posix thread model for $MINGW-$tool"
        $SUDO update-alternatives --set "$MINGW-$tool" "$posix"
    fi
done
echo "== The Windows build's packages are installed"
