#!/bin/sh
# monitor-picture.sh OUT.png [SIMULATOR-OPTION...]
#
# Runs `kavel-ntlog monitor` against the logger simulator on a
# pseudo-terminal (script(1)) of MONITOR_COLUMNS x MONITOR_ROWS (default
# 110 x 32) for MONITOR_SECONDS (default 6), inside a private network
# namespace, ends it with Ctrl-C's signal, and draws its last screen into a
# PNG with ImageMagick: the monitor's own last frame as a terminal shows it
# (reversed bytes, dimmed quiet rows, bold titles) in DejaVu Sans Mono.
# OUT.txt beside the picture holds the same screen as plain text. Without
# simulator options the bus is a lively one: id-11 values that move like a
# sensor's, a few bad checksums, module 5 silent after 3 s. CONVERT names
# ImageMagick's convert if another one comes first in PATH.
set -eu
[ $# -ge 1 ] || { echo "usage: tools/monitor-picture.sh OUT.png [SIMULATOR-OPTION...]" >&2; exit 2; }
out=$(realpath -m "$1")
shift
[ $# -gt 0 ] || set -- --data-lively --bad-checksums 2 --data-rate 20000 --module-silent 5 --module-silent-after 3000
cd "$(dirname "$0")/.."
BUILD_TARGETS="kavel-ntlog kavel-logger-sim" tools/setup.sh >/dev/null
BUILD_DIR=${BUILD_DIR:-build}
columns=${MONITOR_COLUMNS:-110}
rows=${MONITOR_ROWS:-32}
seconds=${MONITOR_SECONDS:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The simulator and the monitor in one namespace, the monitor on a terminal
# of the chosen size; timeout stops it as Ctrl-C would.
tools/netns-run sh -eu -c '
    simulator=$1 tool=$2 typescript=$3 rows=$4 columns=$5 seconds=$6
    shift 6
    "$simulator" "$@" >/dev/null 2>&1 &
    pid=$!
    sleep 1
    script -q -e -c "stty rows $rows cols $columns; exec timeout -s INT $seconds $tool monitor" "$typescript" \
        </dev/null >/dev/null || true
    kill $pid
' sh "$BUILD_DIR/tools/kavel-logger-sim" "$BUILD_DIR/cli/kavel-ntlog" "$work/typescript" "$rows" "$columns" \
    "$seconds" "$@"

# The last frame: what follows the last "cursor home" before the alternate
# screen is left, one line per CR LF. Each run of text with its attributes
# becomes an ImageMagick draw primitive; the plain text goes to OUT.txt.
fonts=/usr/share/fonts/truetype/dejavu
awk -v columns="$columns" -v rows="$rows" -v text="${out%.png}.txt" -v mvg="$work/screen.mvg" \
    -v regular="$fonts/DejaVuSansMono.ttf" -v boldfont="$fonts/DejaVuSansMono-Bold.ttf" '
BEGIN { RS = "\033\\[\\?1049l"; esc = sprintf("%c", 27) }
NR == 1 { screen = $0 }
function put(run) {
    if (run == "") return
    gsub(/\\/, "\\\\", run); gsub(/\047/, "\\\047", run)
    x = pad + column * cw
    if (reverse) {
        printf "fill \"#d0d0d0\" rectangle %.1f,%.1f %.1f,%.1f\n", x, pad + line * lh, x + length(plainrun) * cw, pad + (line + 1) * lh >> mvg
        printf "fill \"#1e1e1e\"\n" >> mvg
    } else if (dim) {
        printf "fill \"#7a7a7a\"\n" >> mvg
    } else if (bold) {
        printf "fill \"#ffffff\"\n" >> mvg
    } else {
        printf "fill \"#d0d0d0\"\n" >> mvg
    }
    printf "font \"%s\" text %.1f,%.1f \047%s\047\n", (bold ? boldfont : regular), x, pad + (line + 1) * lh - 5, run >> mvg
}
END {
    n = split(screen, frames, esc "\\[H")
    frame = frames[n]
    # The terminal turned each line end into CR CR LF.
    count = split(frame, lines, /\r*\n/)
    cw = 9.03; lh = 19; pad = 14
    printf "viewbox 0 0 %d %d\nfill \"#1e1e1e\" rectangle 0,0 %d,%d\nfont-size 15\n", \
        columns * cw + 2 * pad, rows * lh + 2 * pad, columns * cw + 2 * pad, rows * lh + 2 * pad > mvg
    printf "" > text
    for (line = 0; line < count && line < rows; line++) {
        rest = lines[line + 1]; column = 0; bold = dim = reverse = 0; plain = ""
        while (rest != "") {
            at = index(rest, esc)
            piece = at ? substr(rest, 1, at - 1) : rest
            plainrun = piece
            put(piece)
            column += length(piece); plain = plain piece
            if (!at) break
            rest = substr(rest, at + 1)
            match(rest, /^\[[0-9;?]*[A-Za-z]/)
            sequence = substr(rest, 2, RLENGTH - 1)
            rest = substr(rest, RLENGTH + 1)
            if (sequence ~ /m$/) {
                code = substr(sequence, 1, length(sequence) - 1)
                if (code == "0" || code == "") bold = dim = reverse = 0
                else if (code == "1") bold = 1
                else if (code == "2") dim = 1
                else if (code == "7") reverse = 1
                else if (code == "27") reverse = 0
            }
        }
        sub(/ +$/, "", plain)
        print plain >> text
    }
}' "$work/typescript"
"${CONVERT:-convert}" "mvg:$work/screen.mvg" "$out"
echo "$out"
