#!/usr/bin/env bash
# Times "Start Changing" batches through the real window (headless) against the same converter
# run once per file in sequence from a shell loop, on the same files, in turn in the same run,
# and prints the ratios window/loop: 120 small photos (0.4 MP) and 16 large ones (4 to 13 MP),
# each also with one converter per core (the window runs one more). Checks that the window writes
# byte for byte what the loop writes, and measures the total peak memory of two 20 MP photos
# converted at once. See bench/README.md. Usage: bench/batch.sh [RUNS] (default 5)
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD=${TROVALINE_BUILD:-$REPO_DIR/build}
WORK=${BATCH_BENCH_WORK:-$BENCH_DIR/work/batch} # a tmpfs takes the disk out
RUNS=${1:-5}
# The photo every set is cut from: 6028x3391 (20.4 MP) baseline camera JPEG, CC-BY-SA-3.0, the
# one bench/converter.sh uses (and shares through bench/work/photo.jpg).
PHOTO_PKG=lomiri-wallpapers-20.04
PHOTO_PATH=usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg
PHOTO=$BENCH_DIR/work/photo.jpg
# The converter's memory budget (converter/converter_limits.h), in MB.
BUDGET_MB=768

die() { echo "batch.sh: $*" >&2; exit 1; }

# shellcheck source=../scripts/common.sh
source "$REPO_DIR/scripts/common.sh"
install_missing_packages jq libvips-tools python3 time

[ -d "$BUILD" ] || die "no build folder at $BUILD: run scripts/test first"
cmake --build "$BUILD" --target trovaline-batch-bench --parallel "$(nproc)"
WINDOW=$BUILD/bench/trovaline-batch-bench
CONVERTER=$BUILD/embedded/nconvert.exe # the very file each batch writes out and runs
export QT_QPA_PLATFORM=offscreen

mkdir -p "$WORK"
if [ ! -s "$PHOTO" ]; then
    pkgdir=$WORK/pkg
    unpack_debian_package "$PHOTO_PKG" "$pkgdir" || die "apt-get download $PHOTO_PKG failed"
    cp "$pkgdir/root/$PHOTO_PATH" "$PHOTO"
    rm -rf "$pkgdir"
fi
PHOTO_W=$(vipsheader -f width "$PHOTO")
PHOTO_H=$(vipsheader -f height "$PHOTO")

# A piece of the photo saved as a camera would (4:2:0, quality 90), the I-th of COUNT spread
# over it: W H I COUNT OUTPUT.
cut_piece() {
    local w=$1 h=$2 i=$3 count=$4
    local x=$(((PHOTO_W - w) * (i * 37 % count) / (count - 1)))
    local y=$(((PHOTO_H - h) * (i * 11 % count) / (count - 1)))
    vips crop "$PHOTO" "$5[Q=90]" "$x" "$y" "$w" "$h"
}
if [ ! -f "$WORK/sets.done" ]; then
    rm -rf "$WORK/small" "$WORK/large" "$WORK/two20mp"
    mkdir -p "$WORK/small/in" "$WORK/large/in" "$WORK/two20mp/in"
    for ((i = 0; i < 120; i++)); do
        cut_piece 800 500 "$i" 120 "$WORK/small/in/$(printf '%03d' "$i").jpg"
    done
    # Five sizes, 4.2 to 12.8 MP.
    sizes=("2600 1600" "3000 2000" "3400 2400" "4000 2800" "4400 2900")
    for ((i = 0; i < 16; i++)); do
        read -r w h <<<"${sizes[i % 5]}"
        cut_piece "$w" "$h" "$i" 16 "$WORK/large/in/$(printf '%02d' "$i")_${w}x$h.jpg"
    done
    cp "$PHOTO" "$WORK/two20mp/in/a.jpg" && cp "$PHOTO" "$WORK/two20mp/in/b.jpg"
    touch "$WORK/sets.done"
fi

AT_ONCE=$("$WINDOW" --chosen-at-once 2>/dev/null)
# The other count timed: one per core, or one more than the window's when that is what it runs.
MORE=$(nproc)
[ "$MORE" -ne "$AT_ONCE" ] || MORE=$((AT_ONCE + 1))
echo "Load average before timing: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores;" \
    "the window runs $AT_ONCE converters at once"

# shellcheck disable=SC2016 # $1..$3 belong to the bash -c loop
loop='for f in "$1"/*; do "$3" -resize 50% 50% -q 85 -o "$2/${f##*/}" "$f"; done'
SUMMARY=$WORK/summary.md
{
    echo "Wall time: the median of $RUNS runs (the fastest in brackets); CPU: user + system, median."
    echo
    echo "| set | window, $AT_ONCE at once | window, $MORE at once | loop, one by one | window/loop | $MORE at once/loop | CPU window/loop |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
} >"$SUMMARY"
# One timed run: NAME COMMAND... appends "NAME WALL CPU" to $TIMES.
timed() {
    local name=$1
    shift
    /usr/bin/time -f "$name %e %U %S" -a -o "$TIMES" "$@" >/dev/null 2>&1 ||
        die "$name failed: $*"
}
# The median and the least of NAME's runs: of the wall time (1) or of user + system (2).
stats() {
    awk -v n="$1" '$1 == n { print $2, $3 + $4 }' "$TIMES" | sort -g -k"$2,$2" |
        awk -v c="$2" '{ v[NR] = $c } END {
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1] }'
}
for set in small large; do
    dir=$WORK/$set
    rm -rf "$dir/out-window" "$dir/out-more" "$dir/out-loop"
    mkdir -p "$dir/out-window" "$dir/out-more" "$dir/out-loop"
    TIMES=$dir/times.txt
    : >"$TIMES"
    commands=(window more loop)
    run() {
        case $1 in
            window) timed window "$WINDOW" "$dir/in" "$dir/out-window" ;;
            more) timed more "$WINDOW" --at-once "$MORE" "$dir/in" "$dir/out-more" ;;
            loop) timed loop bash -c "$loop" _ "$dir/in" "$dir/out-loop" "$CONVERTER" ;;
        esac
    }
    # A warm-up, then the three in turn, each round starting with the next one, so that a
    # change of the machine's load falls on all of them alike.
    for c in "${commands[@]}"; do run "$c"; done
    : >"$TIMES"
    for ((r = 0; r < RUNS; r++)); do
        for ((k = 0; k < 3; k++)); do run "${commands[(r + k) % 3]}"; done
        echo "$set: round $((r + 1)) of $RUNS done (load $(cut -d' ' -f1 /proc/loadavg))"
    done
    count=$(find "$dir/in" -type f | wc -l)
    for out in out-window out-more; do
        [ "$(find "$dir/$out" -type f | wc -l)" -eq "$count" ] || die "$set: $out holds too few files"
        for f in "$dir/out-loop"/*; do
            cmp -s "$f" "$dir/$out/${f##*/}" || die "$set: $out/${f##*/} differs from the loop's"
        done
    done
    mp=$(for f in "$dir/in"/*; do echo "$(vipsheader -f width "$f") $(vipsheader -f height "$f")"; done |
        awk '{ t += $1 * $2 } END { printf "%.1f", t / NR / 1e6 }')
    read -r w wmin <<<"$(stats window 1)"
    read -r m mmin <<<"$(stats more 1)"
    read -r l lmin <<<"$(stats loop 1)"
    read -r wcpu _ <<<"$(stats window 2)"
    read -r lcpu _ <<<"$(stats loop 2)"
    awk -v s="$count $set photos ($mp MP each on average)" -v w="$w" -v wm="$wmin" -v m="$m" \
        -v mm="$mmin" -v l="$l" -v lm="$lmin" -v wc="$wcpu" -v lc="$lcpu" 'BEGIN {
        printf "| %s | %.2f s (%.2f) | %.2f s (%.2f) | %.2f s (%.2f) | %.2f (%.2f) | %.2f (%.2f) | %.2f |\n",
            s, w, wm, m, mm, l, lm, w / l, wm / lm, m / l, mm / lm, wc / lc }' >>"$SUMMARY"
done
echo "Outputs: byte for byte the loop's, in every set." >>"$SUMMARY"

# Two 20 MP photos at once, reduced and enlarged: the whole process tree's resident memory.
available_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
{
    echo
    echo "| two 20 MP photos at once | peak of the tree | peak of the converters | sum of their peaks | most at once |"
    echo "|---|---:|---:|---:|---:|"
} >>"$SUMMARY"
for zoom in "" --zoom2; do
    out=$WORK/two20mp/out$zoom
    rm -rf "$out" && mkdir -p "$out"
    # shellcheck disable=SC2086 # $zoom is one word or none
    json=$(python3 "$BENCH_DIR/tree_memory.py" nconvert.exe "$WINDOW" $zoom "$WORK/two20mp/in" "$out")
    [ "$(jq -r .status <<<"$json")" = 0 ] || die "the window failed on the 20 MP photos"
    jq -r --arg z "${zoom:-1/2}" '"| \($z) | \(.peak_tree_kb / 1024 | floor) MB | \(.peak_named_kb / 1024 | floor) MB | \(.sum_of_named_peaks_kb / 1024 | floor) MB | \(.most_at_once) |"' \
        <<<"$json" >>"$SUMMARY"
done
echo "Bound: $AT_ONCE at once x $BUDGET_MB MB = $((AT_ONCE * BUDGET_MB)) MB, within half of the" \
    "$available_mb MB available at the start ($((available_mb / 2)) MB)." >>"$SUMMARY"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$SUMMARY"
echo
cat "$SUMMARY"
