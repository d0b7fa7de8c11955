#!/usr/bin/env bash
# Times one "Start Changing" batch of 50 small photos through the real window (headless)
# against the same converter run on the same files from a shell loop, and prints the ratio.
# See bench/README.md. Usage: bench/batch.sh
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD=${TROVALINE_BUILD:-$REPO_DIR/build}
WORK=$BENCH_DIR/work/batch
COUNT=50

die() { echo "batch.sh: $*" >&2; exit 1; }

for tool in hyperfine jq; do
    command -v "$tool" >/dev/null ||
        die "$tool is missing: apt-get install hyperfine jq (or run bench/converter.sh once)"
done
[ -d "$BUILD" ] || die "no build folder at $BUILD: run scripts/test first"
cmake --build "$BUILD" --target trovaline-batch-bench --parallel "$(nproc)"
WINDOW=$BUILD/bench/trovaline-batch-bench
CONVERTER=$BUILD/embedded/nconvert.exe # the very file each batch writes out and runs

rm -rf "$WORK" && mkdir -p "$WORK/in" "$WORK/out-window" "$WORK/out-loop"
sources=("$REPO_DIR"/tests/data/photo_*.jpg "$REPO_DIR"/tests/data/jpeg_*.jpg)
for ((i = 0; i < COUNT; i++)); do
    src=${sources[i % ${#sources[@]}]}
    cp "$src" "$WORK/in/$(printf '%02d' "$i")_${src##*/}"
done

export QT_QPA_PLATFORM=offscreen
# shellcheck disable=SC2016 # $1..$3 belong to the bash -c loop
loop='for f in "$1"/*; do "$3" -resize 50% 50% -q 85 -o "$2/${f##*/}" "$f"; done'
hyperfine -N --warmup 1 --min-runs 8 \
    -n window "$WINDOW $WORK/in $WORK/out-window" \
    -n loop "bash -c '$loop' _ $WORK/in $WORK/out-loop $CONVERTER" \
    --export-json "$WORK/batch.json"

window=$(jq -r '.results[] | select(.command == "window") | .mean' "$WORK/batch.json")
shell=$(jq -r '.results[] | select(.command == "loop") | .mean' "$WORK/batch.json")
[ "$(find "$WORK/out-window" -type f | wc -l)" -eq "$COUNT" ] || die "the window wrote too few files"
awk -v w="$window" -v l="$shell" -v n="$COUNT" 'BEGIN {
    printf "\n| %d small photos to 50 %% | through the window | shell loop | window/loop |\n", n
    printf "|---|---:|---:|---:|\n| mean | %.2f s | %.2f s | %.2f |\n", w, l, w / l }'
